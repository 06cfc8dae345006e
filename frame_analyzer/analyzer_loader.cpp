// The seam of analyzer.h in the programs with the frame analyzer (velk, velk-builtin): the GTK
// analyzer lives in a module beside the program, opened only on -g, so that an encode without
// it neither maps the toolkit's libraries nor pays for their start-up and memory. The module
// takes the codec, the decoder and the input back-end from the program that opens it.
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame_analyzer/analyzer.h"

namespace {

using module_run = bool (*)(const analyzer_context*);

constexpr char kModuleRunSymbol[] = "velk_analyzer_module_run";

// The module's path: beside the program's own file, wherever that was started from, never a
// name the search path or the environment could resolve to some other file.
std::string module_path() {
  std::vector<char> path(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      std::string program(path.data(), static_cast<size_t>(n));
      return program.substr(0, program.rfind('/') + 1) + VELK_ANALYZER_MODULE;
    }
    path.resize(path.size() * 2);
  }
}

// Opens the module (a second open returns the same handle) and finds its entry; on failure
// *fault says why.
module_run open_module(std::string* fault) {
  const std::string path = module_path();
  if (path.empty()) {
    *fault = "cannot tell where the program file is";
    return nullptr;
  }
  // Every symbol is bound now, so that a module that does not fit the program is refused
  // here and not in the middle of the run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *fault = why != nullptr ? why : path;
    return nullptr;
  }
  void* entry = dlsym(handle, kModuleRunSymbol);
  if (entry == nullptr) {
    *fault = path + ": no " + kModuleRunSymbol;
    return nullptr;
  }
  return reinterpret_cast<module_run>(entry);
}

}  // namespace

bool analyzer_available() { return true; }

std::string analyzer_load() {
  std::string fault;
  open_module(&fault);
  return fault;
}

bool analyzer_run(const analyzer_context* context) {
  std::string fault;
  const module_run run = open_module(&fault);
  return run != nullptr && run(context);
}
