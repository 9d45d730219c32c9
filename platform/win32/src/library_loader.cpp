/*
 * Loads, frees and looks up dynamic libraries on top of dlopen and the ELF loader's object list. A
 * module handle is the page-aligned address at which the object is mapped. Libraries register an
 * attach routine through klLoaderModuleConstructed: outside LoadLibraryA it runs at once, while
 * during a load on the same thread it is queued and run after dlopen has returned. The module
 * table and that queue sit behind one recursive lock, and the Win32 calls report failure through
 * SetLastError.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kl/root.h"
#include "string_result.h"
#include "win32/dllmain.h"
#include "win32/msgbox.h"
#include "win32/winbase.h"

namespace {

struct Module {
  std::string path;
  void* dl = nullptr;      // from LoadLibrary; nullptr for a library linked at load time
  unsigned loadCount = 0;  // LoadLibrary calls not yet freed
  KL_DLL_ATTACH_ROUTINE attach = nullptr;
  bool loadTime = false;  // linked at load time: FreeLibrary never detaches it
};

struct Constructed {
  HINSTANCE instance;
  KL_DLL_ATTACH_ROUTINE attach;
};

struct Loader {
  std::recursive_mutex lock;  // the loader lock: attach routines may load libraries
  std::map<HINSTANCE, Module> modules;
  std::vector<Constructed> constructed;  // libraries mapped by the LoadLibrary in progress
};

Loader& loader() {
  static Loader* l = new Loader;  // outlives every library destructor
  return *l;
}

// Above zero while this thread is inside dlopen for LoadLibraryA. It is per thread, so a library
// constructed by another thread is not mistaken for part of this load.
thread_local int loadDepth = 0;

HINSTANCE baseOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

struct LoadedObject {
  HINSTANCE base = nullptr;
  std::string path;
};

// Lists objects in dl_iterate_phdr order, where the main program comes first; pathOf,
// executableBase and GetModuleHandleA depend on that.
std::vector<LoadedObject> loadedObjects() {
  std::vector<LoadedObject> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        ElfW(Addr) lowest = ~ElfW(Addr)(0);
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
        if (lowest == ~ElfW(Addr)(0)) return 0;
        uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        // Load address plus the lowest PT_LOAD address, rounded down to a page, gives the same
        // base that dladdr reports. With a load address of 0, a lowest segment at 0x400040 and
        // 4096-byte pages, the handle is 0x400000.
        auto base = (uintptr_t(info->dlpi_addr) + lowest) & ~(page - 1);
        static_cast<std::vector<LoadedObject>*>(data)->push_back(
            {reinterpret_cast<HINSTANCE>(base), info->dlpi_name ? info->dlpi_name : ""});
        return 0;
      },
      &out);
  return out;
}

std::string executablePath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, size_t(n));
}

std::string pathOf(HINSTANCE module) {
  auto objects = loadedObjects();
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].base != module) continue;
    if (i == 0 || objects[i].path.empty()) return executablePath();
    return objects[i].path;
  }
  return {};
}

HINSTANCE executableBase() {
  auto objects = loadedObjects();
  return objects.empty() ? nullptr : objects[0].base;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file names a module name may stand for: as given; without an extension,
// with ".dll" as the platform adds it, and as a Linux shared object.
std::vector<std::string> fileNameVariants(const std::string& name) {
  // Order is preference, as findInDirectory ranks by index: "foo" gives foo, foo.dll, libfoo.so,
  // foo.so; "foo.dll" gives foo.dll, libfoo.so, foo.so; "foo." gives foo, libfoo.so, foo.so.
  std::vector<std::string> out{name};
  std::string base = name;
  if (!base.empty() && base.back() == '.') {
    base.pop_back();  // a trailing dot means "no extension"
    out = {base};
  } else if (base.find('.') == std::string::npos) {
    out.push_back(base + ".dll");
  }
  size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  out.push_back("lib" + stem + ".so");
  out.push_back(stem + ".so");
  return out;
}

// The file of `name` in `dir`, matched without regard to case.
std::string findInDirectory(const std::string& dir, const std::vector<std::string>& names) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  size_t rank = names.size();
  while (dirent* e = readdir(d)) {
    // Searching only below the current rank lets a later entry replace a match just when it has a
    // better name, so directory order does not choose between variants.
    for (size_t i = 0; i < rank; ++i)
      if (strcasecmp(e->d_name, names[i].c_str()) == 0) {
        found = dir + "/" + e->d_name;
        rank = i;
        break;
      }
  }
  closedir(d);
  return found;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
}

// Resolves a LoadLibrary name to a file: a path is taken as it is; a bare
// name is searched in the executable's folder (and its ../lib), the current
// directory, the system and Windows directories, then the linker's path.
std::vector<std::string> candidates(const std::string& name) {
  std::vector<std::string> out;
  if (name.find('/') != std::string::npos) {
    std::string dir = directoryOf(name);
    std::string found = findInDirectory(dir, fileNameVariants(baseName(name)));
    out.push_back(found.empty() ? name : found);
    return out;
  }
  auto names = fileNameVariants(name);
  std::string exeDir = directoryOf(executablePath());
  char cwd[4096];
  std::vector<std::string> dirs{exeDir, exeDir + "/../lib"};
  if (getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  dirs.push_back(kl::root::systemDir());
  dirs.push_back(kl::root::windowsDir());
  for (auto& dir : dirs) {
    std::string found = findInDirectory(dir, names);
    if (!found.empty()) out.push_back(found);
  }
  for (auto& n : names) out.push_back(n);  // the dynamic linker's own search
  return out;
}

void refuseAtLoadTime(HINSTANCE instance) {
  std::string path = pathOf(instance);
  std::string text =
      "Initialization of the dynamic link library " + path + " failed. The process is terminating abnormally.";
  std::string caption = baseName(executablePath()) + " - DLL Initialization Failed";
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONSTOP | MB_SYSTEMMODAL);
  // _Exit skips static destructors and atexit handlers, which would otherwise run over libraries
  // only partly initialised.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

// Registers a library by an address inside it. Outside a load the attach routine runs here, under
// the lock, and its refusal ends the process, since there is no caller to return an error to.
extern "C" void klLoaderModuleConstructed(const void* anchor, KL_DLL_ATTACH_ROUTINE attach) {
  Loader& l = loader();
  HINSTANCE instance = baseOf(anchor);
  std::lock_guard guard(l.lock);
  if (loadDepth > 0) {
    l.constructed.push_back({instance, attach});  // LoadLibrary attaches it after mapping
    return;
  }
  Module& m = l.modules[instance];
  m.path = pathOf(instance);
  m.attach = attach;
  m.loadTime = true;
  if (!attach(instance, DLL_PROCESS_ATTACH)) refuseAtLoadTime(instance);
}

extern "C" void klLoaderModuleDestructed(const void* anchor, KL_DLL_ATTACH_ROUTINE attach) {
  Loader& l = loader();
  HINSTANCE instance = baseOf(anchor);
  std::lock_guard guard(l.lock);
  attach(instance, DLL_PROCESS_DETACH);  // no-op when already detached
  // The entry must go with the library, as a later one may be mapped at the same address and would
  // inherit its state.
  l.modules.erase(instance);
}

// Maps the first candidate that dlopen accepts, then attaches the newly constructed libraries,
// then counts the load. Loading a library that is already mapped constructs nothing, so its attach
// routine does not run again.
extern "C" HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Loader& l = loader();
  std::lock_guard guard(l.lock);
  // A library constructor may itself call LoadLibraryA; each level owns only the queue entries
  // from its own start index on.
  const size_t first = l.constructed.size();
  void* dl = nullptr;
  std::string error;
  ++loadDepth;
  for (auto& candidate : candidates(fileName)) {
    dl = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl) break;
    // The first error that is not about a missing file is kept: a candidate refused for another
    // reason yields ERROR_BAD_FORMAT, while missing files alone yield ERROR_MOD_NOT_FOUND.
    if (const char* e = dlerror(); e && error.empty() && std::strstr(e, "No such file") == nullptr) error = e;
  }
  --loadDepth;
  if (!dl) {
    l.constructed.resize(first);
    SetLastError(error.empty() ? ERROR_MOD_NOT_FOUND : ERROR_BAD_FORMAT);
    return nullptr;
  }
  // The link map's name matches the name in the object list, which leads from the dlopen handle to
  // the base address used as module handle.
  link_map* map = nullptr;
  dlinfo(dl, RTLD_DI_LINKMAP, &map);
  HINSTANCE instance = nullptr;
  std::string path = map && map->l_name ? map->l_name : "";
  for (auto& object : loadedObjects())
    if (object.path == path) instance = object.base;

  // Attach what this load brought in, dependencies first.
  std::vector<Constructed> fresh(l.constructed.begin() + long(first), l.constructed.end());
  // The entries are copied and removed before attaching, because an attach routine may call
  // LoadLibraryA and change the shared vector.
  l.constructed.resize(first);
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (fresh[i].attach(fresh[i].instance, DLL_PROCESS_ATTACH)) continue;
    // On refusal at index i, those already attached are detached in reverse: a failure at 2
    // detaches 1, then 0.
    for (size_t j = i; j-- > 0;) fresh[j].attach(fresh[j].instance, DLL_PROCESS_DETACH);
    dlclose(dl);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  // Dependencies get an entry whose loadCount stays 0, so FreeLibrary refuses them until they are
  // loaded by a call of their own.
  for (auto& c : fresh) {
    Module& m = l.modules[c.instance];
    m.path = pathOf(c.instance);
    m.attach = c.attach;
  }
  Module& m = l.modules[instance];
  if (m.path.empty()) m.path = path;
  if (!m.dl)
    m.dl = dl;
  else
    dlclose(dl);  // one mapping reference per module; LoadLibrary counts the rest
  ++m.loadCount;
  return instance;
}

// Only the call that brings the count to 0 detaches and unmaps. The entry is erased before
// dlclose, whose destructors may re-enter klLoaderModuleDestructed on this thread; the recursive
// lock allows that.
extern "C" BOOL FreeLibrary(HMODULE module) {
  Loader& l = loader();
  std::lock_guard guard(l.lock);
  auto it = l.modules.find(module);
  if (it == l.modules.end() || it->second.loadCount == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Module& m = it->second;
  if (--m.loadCount > 0) return TRUE;
  void* dl = m.dl;
  if (!m.loadTime) {
    if (m.attach) m.attach(module, DLL_PROCESS_DETACH);
    l.modules.erase(it);
  } else {
    // Only the reference taken by dlopen is dropped; the entry stays, because the library remains
    // mapped by whatever was linked to it.
    m.dl = nullptr;
  }
  if (dl) dlclose(dl);
  return TRUE;
}

namespace {

// A handle through which the module's own symbols can be looked up.
void* symbolScope(HMODULE module, bool& temporary) {
  temporary = false;
  Loader& l = loader();
  std::lock_guard guard(l.lock);
  if (!module || module == executableBase()) return dlopen(nullptr, RTLD_NOW);
  auto it = l.modules.find(module);
  if (it != l.modules.end() && it->second.dl) return it->second.dl;
  // For a module that is mapped but was not opened by LoadLibraryA, RTLD_NOLOAD yields a handle
  // without mapping anything. That handle holds an extra reference, which `temporary` tells the
  // caller to close.
  std::string path = pathOf(module);
  if (path.empty()) return nullptr;
  temporary = true;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!procName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool temporary = false;
  void* scope = symbolScope(module, temporary);
  if (!scope) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HINSTANCE self = module ? module : executableBase();
  // Only the module's own exports count, not those of its dependencies.
  auto own = [&](void* symbol) -> void* { return symbol && baseOf(symbol) == self ? symbol : nullptr; };
  void* found = nullptr;
  // A name pointer whose value fits in 16 bits is an ordinal, looked up in the table the module
  // exports. An entry's direct address wins over its name.
  if (IS_INTRESOURCE(procName)) {
    WORD ordinal = WORD(reinterpret_cast<uintptr_t>(procName));
    auto table = reinterpret_cast<KL_ORDINAL_TABLE_ROUTINE>(own(dlsym(scope, KL_ORDINAL_TABLE_EXPORT)));
    unsigned count = 0;
    const KL_ORDINAL_ENTRY* entries = table ? table(&count) : nullptr;
    for (unsigned i = 0; entries && i < count; ++i) {
      if (entries[i].ordinal != ordinal) continue;
      found = entries[i].proc ? reinterpret_cast<void*>(entries[i].proc)
                              : (entries[i].name ? own(dlsym(scope, entries[i].name)) : nullptr);
      break;
    }
  } else {
    found = own(dlsym(scope, procName));
  }
  if (temporary) dlclose(scope);
  if (!found) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(found);
}

extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path = module ? pathOf(module) : executablePath();
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // For the path /opt/a.so, 9 characters long, a size of 9 is too small: 8 characters and the
  // terminator are stored and 9 is returned.
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);  // truncated, and terminated
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return kl::win32::returnString(path, buffer, size);
}

extern "C" HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return executableBase();
  auto names = fileNameVariants(baseName(moduleName));
  auto objects = loadedObjects();
  for (size_t i = 0; i < objects.size(); ++i) {
    std::string file = baseName(i == 0 ? executablePath() : objects[i].path);
    for (auto& n : names)
      if (!file.empty() && strcasecmp(file.c_str(), n.c_str()) == 0) return objects[i].base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
