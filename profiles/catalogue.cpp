/*
 * Holds a fixed table of output profiles, grouped under header captions, and answers lookups into
 * it by group index or by numeric profile code. ProfileCaption reads a code as its hundreds for
 * the group and its last two digits for the item within that group. It returns an empty string for
 * any code that lands outside the table. AllProfileCodes walks the groups and their items in table
 * order and builds each code through ProfileCode. The table is const and built at static
 * initialisation, so every caller reads the same unchanging data.
 */
#include "profiles/catalogue.h"

namespace profiles {

namespace {

// The catalogue: each group's header caption and its profiles in item order. Captions are shown
// and stored exactly as they stand here (settings files keep them as "FormatName").
const TProfileGroup kGroups[kGroupCount] = {
    {"Apple iPod",
     {"iPod Video MPEG-4 (*.mp4)",
      "iPod Video H.264 (*.mp4)",
      "iPod MPEG-4 Excellent (320 x 240)(*.mp4)",
      "iPod MPEG-4 Normal (320 x 240)(*.mp4)",
      "iPod MPEG-4 Mini (320 x 240)(*.mp4)",
      "iPod Touch MPEG-4 Excellent (*.mp4)",
      "iPod Touch MPEG-4 (480 x 320) (*.mp4)",
      "iPod Touch MPEG-4 (320 x 240) (*.mp4)",
      "iPod Touch MPEG-4 Wide Screen (*.mp4)"}},  // 0
    {"Apple iPhone",
     {"iPhone MPEG-4 Extra Video (*.mp4)",
      "iPhone MPEG-4 Wide Screen (*.mp4)",
      "iPhone MPEG-4 Movie (*.mp4)",
      "iPhone Movie for 480p TV Out (*.mp4)",
      "iPhone Movie for 576p TV Out (*.mp4)"}},  // 1
    {"Apple TV",
     {"Apple TV (640 x 480) MPEG-4 Excellent (*.mp4)",
      "Apple TV (640 x 480) MPEG-4 Normal (*.mp4)",
      "Apple TV (640 x 480) MPEG-4 Mini (*.mp4)",
      "Apple H.264 (320 x 240) (*.mp4)",
      "Apple H.264 480P (640 x 480) (*.mp4)",
      "Apple H.264 720p (1280 x 720) (*.mp4)"}},  // 2
    {"GPhone",
     {"GPhone MPEG-4 Movie (*.mp4)"}},  // 3
    {"Sony PSP",
     {"PSP MPEG-4 Excellent Quality (*.mp4)",
      "PSP MPEG-4 Normal Quality (*.mp4)",
      "PSP MPEG-4 Mini Size (*.mp4)",
      "PSP H.264/AVC Video (*.mp4)",
      "PSP Video (480P) (*.mp4)"}},  // 4
    {"Sony PS3",
     {"PS3 MPEG-4 Video (480P) (*.mp4)",
      "PS3 MPEG-4 Video (480P) Excellent (*.mp4)",
      "PS3 MPEG-4 Video (720P) (*.mp4)",
      "PS3 MPEG-4 Video (1080P) (*.mp4)"}},  // 5
    {"Microsoft Zune",
     {"Microsoft Zune MPEG-4 Video (*.mp4)",
      "Microsoft Zune MPEG-4 AVC Video (*.mp4)",
      "Microsoft Zune Windows Media Video (*.wmv)"}},  // 6
    {"Sony Walkman",
     {"Sony Walkman MPEG-4 Video (*.mp4)",
      "Sony Walkman AVC Video (*.mp4)",
      "Sony Walkman WMV Video (*.wmv)"}},  // 7
    {"Archos",
     {"Archos H.264 Video (*.mp4)",
      "Archos MPEG4 Video (*.mp4)",
      "Archos 105 Video (*.wmv)",
      "Archos 404/405 Video (*.avi)",
      "Archos 504/604 Video (*.avi)",
      "Archos 605/705/TV+ Video (*.avi)",
      "Archos AV500/700 Video (*.avi)"}},  // 8
    {"Creative Zen",
     {"Creative Zen H.264 Video (*.mp4)",
      "Creative Zen MPEG4 Video (*.mp4)",
      "Creative Zen Xvid Video (*.avi)",
      "Creative Zen X-Fi Video (*.avi)",
      "Creative Zen Vison Video (*.avi)",
      "Creative Zen Vison M Video (*.avi)",
      "Creative Zen Vison W Video (*.avi)"}},  // 9
    {"iRiver",
     {"iRiver H.264 Video (*.mp4)",
      "iRiver MPEG4 Video (*.mp4)",
      "iRiver WMV Video (*.wmv)",
      "iRiver Xvid Video (*.avi)",
      "iRiver E10 Video (*.avi)",
      "iRiver U10/Clix Video (*.avi)",
      "iRiver B20/X20/Clix 2/E100/Lplayer Video (*.avi)",
      "iRiver Spinn/D28/DICPLE D30 Video (*.avi)",
      "iRiver P10/P20 Video (*.avi)",
      "iRiver PMP-120/140/IMP-1000/1100 Video (*.avi)"}},  // 10
    {"Sandisk Sansa",
     {"Sandisk Sansa AVI Video (*.avi)",
      "Sandisk Sansa WMV Video (*.wmv)",
      "Sandisk Sansa MPEG-4 Video (*.mp4)"}},  // 11
    {"Microsoft xbox 360",
     {"Microsoft Xbox WMV Video (*.wmv)",
      "Microsoft Xbox AVI Video (*.avi)",
      "Microsoft Xbox MPEG-4 Video (*.mp4)"}},  // 12
    {"Nitendeo WII",
     {"Nitendeo Wii AVI Video (*.avi)",
      "Nitendeo Wii MOV Video (*.mov)"}},  // 13
    {"Mobile Phone",
     {"Mobile Phone 3GP h263 Video(*.3gp)",
      "Mobile Phone 3GP MPEG-4 Video(*.3gp)",
      "Mobile Phone 3GP2 h263 Video(*.3gp)",
      "Mobile Phone 3GP2 MPEG-4 Video(*.3gp)",
      "Mobile Phone MPEG-4 Video(*.mp4)",
      "Nokia N Series MPEG-4 Video(*.mp4)"}},  // 14
    {"BlackBerry",
     {"BlackBerry MPEG-4 Video(*.mp4)"}},  // 15
    {"Nokia",
     {"Nokia N Series MPEG-4 Video (*.mp4)"}},  // 16
    {"Windows Mobile",
     {"Dell Axim 51 Video (*.wmv)",
      "Dell Axim 51V Video (*.wmv)",
      "HP iPAQ hw6500 Series Video (*.wmv)",
      "HP iPAQ hx2000/rx3000/rx1900 Series Video (*.wmv)",
      "HP iPAQ hx4700 Series Video (*.wmv)",
      "Palm Treo Series Video (*.wmv)",
      "HTC Touch Diamond Video (*.wmv)",
      "General Pocket PC Video (*.wmv)"}},  // 17
    {"Quick Time Video - MOV",
     {"MOV - Quick Time Video (*.mov)"}},  // 18
    {"Flash Video",
     {"Flash Video Format (*.flv)",
      "Flash SWF Format (*.swf)"}},  // 19
    {"Toshiba Gigabeat",
     {"Toshiba Gigabeat WMV Movie (*.wmv)"}},  // 20
    {"HD Video",
     {"HD AVI Video (*.avi)",
      "HD Divx Video (*.avi)",
      "HD H.264/MPEG-4 AVC Video (*.mp4)",
      "HD MOV Video (*.mov)",
      "HD WMV Video (*.wmv)",
      "HD MPEG-4 Video (*.mp4)",
      "HD Xvid Video (*.avi)",
      "HD MPEG2-PS Video (*.mpg)",
      "HD MPEG2-TS Video (*.ts)"}},  // 21
    {"DVD Video",
     {"DVD - NTSC MPEG-2 Moive (*.mpg)",
      "DVD - PAL MPEG-2 Moive (*.mpg)"}},  // 22
    {"SVCD Video",
     {"SVCD - NTSC MPEG-2 Moive (*.mpg)",
      "SVCD - PAL MPEG-2 Moive (*.mpg)"}},  // 23
    {"VCD Video",
     {"VCD - NTSC MPEG-1 Moive (*.mpg)",
      "VCD - PAL MPEG-1 Moive (*.mpg)"}},  // 24
    {"Matroska Video - MKV",
     {"MKV - Matroska Video (*.mkv)"}},  // 25
    {"General Video formates",
     {"MPEG-1 Video (*.mpg)",
      "MPEG-2 Video (*.mpg)",
      "MPEG-4 Video (*.mp4)",
      "H.264/MPEG-4 AVC Video (*.mp4)",
      "AVI Video (*.avi)",
      "WMV Video (*.wmv)",
      "Divx Video (*.avi)",
      "Xvid Video (*.avi)",
      "DV - NTSC -Digital Video Format (*.dv)",
      "DV - PAL -Digital Video Format (*.dv)"}},  // 26
    {"General Audio formates",
     {"MP3 MPEG Layer-3 Audio (*.mp3)",
      "AAC Advenced Audio Codec (*.aac)",
      "M4A MPEG-4 Audio (*.m4a)",
      "WMA - Windows Meida Audio (*.wma)",
      "WAV - Waveform Audio (*.wav)",
      "OGG Vorbis Audio Codec (*.ogg)",
      "AC-3 Audio Codec (*.ac3)"}},  // 27
};

}  // namespace

// Returns a reference into the static table, so it stays valid for the whole run. Callers must
// pass an index from 0 to kGroupCount - 1, because the index is used exactly as given.
const TProfileGroup& Group(int group) { return kGroups[group]; }

std::string ProfileCaption(int code) {
  // Integer division splits the code. For example, 203 gives group 2 and item 3, which is the
  // Apple TV entry "Apple H.264 (320 x 240) (*.mp4)".
  const int group = code / 100, item = code % 100;
  // The code < 0 test is needed because C++ division truncates toward zero: -5 would otherwise
  // give group 0 and item -5, a negative index. Both limits are checked before any group's own
  // list is touched.
  if (code < 0 || group >= kGroupCount || item >= kMaxItems) return "";
  const std::vector<std::string>& items = kGroups[group].profiles;
  // A code inside both limits can still name no entry. For example, 1507 is item 7 of group 15,
  // BlackBerry, which holds one profile, so the result is the empty string rather than an
  // out-of-range read.
  return item < static_cast<int>(items.size()) ? items[item] : "";
}

// Codes come out group by group and, within a group, in item order, so the nine iPod profiles of
// group 0 lead the list and the General Audio profiles of group 27 close it.
std::vector<int> AllProfileCodes() {
  std::vector<int> codes;
  // A profile whose caption is empty is skipped, so a blank slot leaves a gap in the codes. No
  // code is produced whose caption would come back empty from ProfileCaption.
  for (int g = 0; g < kGroupCount; ++g)
    for (size_t i = 0; i < kGroups[g].profiles.size(); ++i)
      if (!kGroups[g].profiles[i].empty()) codes.push_back(ProfileCode(g, static_cast<int>(i)));
  // Returns by value, so each call builds a fresh vector from the table and callers may change
  // their copy freely.
  return codes;
}

}  // namespace profiles
