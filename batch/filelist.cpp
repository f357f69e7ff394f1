#include "batch/filelist.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "batch/outputnames.h"
#include "platform/paths.h"
#include "profiles/settings.h"

namespace batch {

namespace {

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

}  // namespace

std::string ProfileZoom(const std::string& settingsFile, int code) {
  return profiles::TSettings(settingsFile).ProfileString(code, "parazoom", "lbox");
}

std::string TFileRow::DestinationFile() const {
  return std::filesystem::path(Record.DestFile).filename().string();
}

std::string TFileRow::ProgressText() const {
  if (Progress == kFailed) return kFailedMark;
  return Progress >= 0 ? std::to_string(Progress) + "%" : "";
}

std::string TFileRow::ColumnText(int column) const {
  switch (column) {
    case 0: return Caption();
    case 1: return Length();
    case 2: return std::to_string(TrimmedSeconds);
    case 3: return DestinationFile();
    case kProgressColumn: return ProgressText();
    default: throw std::out_of_range("no list column " + std::to_string(column));
  }
}

TFileList::TFileList(engine::TCustomZUzezaVIV& engine, std::string settingsFile,
                     std::string formatFile)
    : engine_(engine), settingsFile_(std::move(settingsFile)), formatFile_(std::move(formatFile)) {}

void TFileList::Select(int index) { selected_ = index >= 0 && index < RowCount() ? index : -1; }

int TFileList::AddFiles(const std::vector<std::string>& paths,
                        std::vector<TSkippedFile>* skipped) {
  const auto skip = [skipped](const std::string& path, const std::string& reason) {
    if (skipped) skipped->push_back({path, reason});
  };
  if (!engine_.LoadAVLib(platform::ExecutableFolder() + "/LibAV")) return 0;
  engine_.ClearTasks();
  const int code = profiles::TSettings(settingsFile_).FormatCode();
  const std::string extension = OutputExtension(formatFile_, code);
  const std::string zoom = ProfileZoom(settingsFile_, code);

  // Every file is probed first and the rows are made afterwards, all together: the names the
  // rows keep then lie side by side instead of among the blocks each probe freed, so that a long
  // list does not leave the heap in pieces. The sources listed (the rows' and those probed
  // before) are viewed where they are, as are the output names the rows show, so that the
  // column shows what a batch of all rows would write.
  std::pmr::monotonic_buffer_resource pool;
  TTakenNames listed(&pool);
  listed.reserve(rows_.size() + paths.size());
  for (const TFileRow& row : rows_) listed.insert(row.Caption());
  struct TProbed {
    size_t index;  // in paths
    int32_t seconds;
    std::optional<TSourceFacts> facts;
  };
  std::vector<TProbed> probed;
  probed.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (IsFolder(path)) {
      skip(path, kFolderReason);
      continue;
    }
    if (listed.count(path)) {
      skip(path, kListedReason);
      continue;
    }
    // The identity first: a file changed while it is probed then differs from it at Start.
    const std::optional<TFileIdentity> identity = IdentityOf(path);
    engine::TInputOptions input;
    const int task = engine_.AddTask(path, &input);
    if (task < 0) {
      skip(path, engine_.LastErrMsg);
      continue;
    }
    media::TAVProbe* probe = engine_.InputProbe(task, 0);
    media::TFileStreamInfo info;
    if (probe) probe->GetFileStreamInfo(info);
    TProbed& file = probed.emplace_back();
    file.index = i;
    file.seconds = info.Duration > 0 ? static_cast<int32_t>(info.Duration / 1'000'000) : 0;
    if (probe && identity) file.facts = FactsOf(*probe, *identity);
    listed.insert(path);
    engine_.ClearTasks();
  }

  // Room for every new row at once (a list grown by doubling would hold up to twice its rows);
  // the rows stay where they are from here on.
  rows_.reserve(rows_.size() + probed.size());
  TTakenNames taken(&pool);
  taken.reserve(rows_.capacity());
  for (const TFileRow& row : rows_) taken.insert(row.Record.DestFile);
  for (TProbed& file : probed) {
    const std::string& path = paths[file.index];
    TFileRow& row = rows_.emplace_back();
    row.TrimmedSeconds = file.seconds;
    row.Facts = std::move(file.facts);
    TlvFilesRecord& record = row.Record;
    record.SelIndex = static_cast<int32_t>(file.index);
    record.SourceFile = path;
    record.DestFile = MakeOutputFileName(settingsFile_, path, extension, taken);
    record.DurationSec = file.seconds;
    record.Zoom = zoom;
    taken.insert(record.DestFile);
  }
  if (!probed.empty()) selected_ = -1;
  return static_cast<int>(probed.size());
}

bool TFileList::RemoveSelected() {
  if (selected_ < 0) return false;
  const int removed = selected_;
  rows_.erase(rows_.begin() + removed);
  // The row below moves up into the removed row's place; past the end the last row is taken.
  Select(removed < RowCount() ? removed : RowCount() - 1);
  return true;
}

void TFileList::Clear() {
  if (rows_.empty()) return;
  engine_.ClearTasks();
  rows_.clear();
  selected_ = -1;
}

void TFileList::CheckAll() {
  for (TFileRow& row : rows_) row.Checked = true;
}

void TFileList::UncheckAll() {
  for (TFileRow& row : rows_) row.Checked = false;
}

void TFileList::ReverseCheck() {
  for (TFileRow& row : rows_) row.Checked = !row.Checked;
}

void TFileList::CheckSelected() {
  if (selected_ >= 0) rows_[selected_].Checked = true;
}

void TFileList::UncheckSelected() {
  if (selected_ >= 0) rows_[selected_].Checked = false;
}

int TFileList::CheckedCount() const {
  int count = 0;
  for (const TFileRow& row : rows_) count += row.Checked ? 1 : 0;
  return count;
}

TEditMenuState EditMenuState(const TFileList& list) {
  const bool on = !list.Empty() && list.Selected() >= 0;
  return {on, on, on, on, on, on, on, on};
}

TPopupMenuState PopupMenuState(const TFileList& list) {
  const bool on = !list.Empty() && list.Selected() >= 0;
  return {true, on, on, on, on, on, on, on};
}

}  // namespace batch
