// Windows: an install for all users gives every user a working folder of their own.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/start_folder.h"

namespace quobin {

namespace fs = std::filesystem;

namespace {

// Long enough for a path of the long-path setting's length (the manifest allows it).
constexpr DWORD kLongestPath = 32768;

fs::path ProgramFolder() {
  std::wstring name(kLongestPath, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), kLongestPath);
  if (length == 0 || length >= kLongestPath) return {};
  name.resize(length);
  return fs::path(name).parent_path();
}

fs::path DocumentsFolder() {
  PWSTR documents = nullptr;
  fs::path folder;
  if (SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents) == S_OK) folder = documents;
  CoTaskMemFree(documents);
  return folder;
}

}  // namespace

void EnterUserWorkingFolder() {
  std::error_code error;
  const fs::path program = ProgramFolder();
  if (program.empty() || !fs::exists(program / kAllUsersMark, error)) return;
  if (!fs::equivalent(fs::current_path(error), program, error)) return;
  const fs::path documents = DocumentsFolder();
  if (documents.empty()) return;
  const fs::path work = documents / "Quobin Vantrel";
  if (!fs::exists(work, error)) {
    if (!fs::create_directories(work, error)) return;
    for (const auto& entry : fs::directory_iterator(program / "examples", error)) {
      if (entry.path().extension() == ".hex")
        fs::copy_file(entry.path(), work / entry.path().filename(), error);
    }
  }
  fs::current_path(work, error);
}

}  // namespace quobin
