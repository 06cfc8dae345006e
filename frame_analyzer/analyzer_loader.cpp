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

using module_open_display = bool (*)(int* argc, char*** argv, char* fault, int size);
using module_run = bool (*)(const analyzer_context*);

constexpr char kModuleOpenDisplaySymbol[] = "velk_analyzer_module_open_display";
constexpr char kModuleRunSymbol[] = "velk_analyzer_module_run";
constexpr int kFaultTextBytes = 512;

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

// Opens the module (a second open returns the same handle) and finds one of its entries; on
// failure *fault says why.
void* module_entry(const char* symbol, std::string* fault) {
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
  void* entry = dlsym(handle, symbol);
  if (entry == nullptr) *fault = path + ": no " + symbol;
  return entry;
}

}  // namespace

bool analyzer_available() { return true; }

std::string analyzer_load() {
  std::string fault;
  if (module_entry(kModuleOpenDisplaySymbol, &fault) == nullptr) return fault;
  module_entry(kModuleRunSymbol, &fault);
  return fault;
}

std::string analyzer_open_display(int* argc, char*** argv) {
  std::string fault;
  const auto open_display = reinterpret_cast<module_open_display>(module_entry(kModuleOpenDisplaySymbol, &fault));
  if (open_display == nullptr) return fault;
  char text[kFaultTextBytes] = {};
  return open_display(argc, argv, text, kFaultTextBytes) ? std::string() : std::string(text);
}

bool analyzer_run(const analyzer_context* context) {
  std::string fault;
  const auto run = reinterpret_cast<module_run>(module_entry(kModuleRunSymbol, &fault));
  return run != nullptr && run(context);
}
