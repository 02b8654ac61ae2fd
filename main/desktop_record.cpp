#include "desktop_record.h"

#include <fstream>

namespace shell {
namespace {

std::string escapeLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

void RecordingDesktop::Append(const char* file, const std::string& line) const {
  std::ofstream(folder_ / file, std::ios::app) << line << '\n';
}

void RecordingDesktop::ShowMessage(const std::string& caption, const std::string& text, MessageIcon,
                                   std::function<void()> closed) {
  Append("messages.txt", escapeLineBreaks(caption) + '\t' + escapeLineBreaks(text));
  if (closed) ui_.Post(std::move(closed));
}

void RecordingDesktop::AskRetry(const std::string& caption, const std::string& text,
                                std::function<void(bool)> answered) {
  ShowMessage(caption, text, MessageIcon::Error, [answered = std::move(answered)] { answered(false); });
}

void RecordingDesktop::BrowseForFolder(const std::filesystem::path& initialFolder,
                                       const std::vector<std::filesystem::path>&, Chosen chosen) {
  Append("folder-dialog.txt", initialFolder.string());
  std::string answer;
  std::ifstream in(folder_ / "folder-answer.txt");
  std::getline(in, answer);
  std::optional<std::filesystem::path> folder;
  if (!answer.empty()) folder = std::filesystem::path(answer);
  ui_.Post([chosen = std::move(chosen), folder] { chosen(folder); });
}

void RecordingDesktop::Beep() { Append("folder-dialog.txt", "beep"); }

void RecordingDesktop::OpenUrl(const std::string& url) { Append("opened.txt", url); }

void RecordingDesktop::OpenFolder(const std::filesystem::path& hostFolder) {
  Append("opened.txt", "folder " + hostFolder.string());
}

}  // namespace shell
