/*
 * Stands in for the desktop by appending a line to a text file for each call, through Append and
 * AppendRecord. Callbacks are posted to the main thread rather than called directly, so callers
 * see the same order as with real dialogs: the method returns first, the answer comes later.
 */
#include "desktop_record.h"

#include <fcntl.h>

#include <fstream>

#include "platform/descriptor.h"
#include "platform/host_file.h"

namespace shell {

// Keeps a record on one line and its tab-separated fields apart: a line feed inside a text becomes
// the two characters \n, a tab \t.
std::string RecordText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

void AppendRecord(const std::filesystem::path& file, const std::string& line) {
  // O_APPEND adds to what earlier calls wrote. If the file cannot be opened, the record is dropped
  // without an error.
  const plat::Descriptor out(plat::OpenRegularFileForWriting(file, O_CREAT | O_APPEND));
  if (out.get() >= 0) plat::WriteAll(out.get(), line + '\n');
}

void RecordingDesktop::Append(const char* file, const std::string& line) const { AppendRecord(folder_ / file, line); }

void RecordingDesktop::ShowMessage(const std::string& caption, const std::string& text, MessageIcon,
                                   std::function<void()> closed) {
  Append("messages.txt", RecordText(caption) + '\t' + RecordText(text));
  if (closed) ui_.Post(std::move(closed));
}

void RecordingDesktop::AskRetry(const std::string& caption, const std::string& text,
                                std::function<void(bool)> answered) {
  // Recorded through ShowMessage, whose `closed` callback gives the answer: always false, so no
  // retry loop can start.
  ShowMessage(caption, text, MessageIcon::Error, [answered = std::move(answered)] { answered(false); });
}

void RecordingDesktop::BrowseForFolder(const std::filesystem::path& initialFolder,
                                       const std::vector<std::filesystem::path>&, Chosen chosen) {
  Append("folder-dialog.txt", initialFolder.string());
  std::string answer;
  std::ifstream in(folder_ / "folder-answer.txt");
  std::getline(in, answer);
  std::optional<std::filesystem::path> folder;
  // A missing file leaves `answer` empty just as an empty line does, and both give nullopt, the
  // cancelled dialog.
  if (!answer.empty()) folder = std::filesystem::path(answer);
  ui_.Post([chosen = std::move(chosen), folder] { chosen(folder); });
}

void RecordingDesktop::Beep() { Append("folder-dialog.txt", "beep"); }

void RecordingDesktop::OpenUrl(const std::string& url) { Append("opened.txt", url); }

void RecordingDesktop::OpenFolder(const std::filesystem::path& hostFolder) {
  Append("opened.txt", "folder " + hostFolder.string());
}

}  // namespace shell
