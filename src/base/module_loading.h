#ifndef CLIPCULL_BASE_MODULE_LOADING_H_
#define CLIPCULL_BASE_MODULE_LOADING_H_

#include <string>

// The program's own file, links followed, as the kernel names it however
// the program was started; empty where /proc is not mounted.
std::string own_program_file();

// The folder of the file that holds the code or data at `address`: a
// module's, by the path it was loaded from, else the program's own (empty
// where /proc is not mounted). The address must be of the caller's own
// file, a function or object of internal linkage, which no other file's
// copy can stand in for.
std::string folder_of_code(const void* address);

// Where the module file `name` is for code in the folder `dir`: beside it
// in a build tree, else in ../libexec/clipcull/ as installed.
std::string module_path(const std::string& dir, const std::string& name);

// The entry `symbol` of the module at `path`, loaded now and never closed
// (its threads and caches live until the process ends); null where the
// module has no such entry, which makes it a module of another build.
// Throws std::runtime_error "cannot load <what>: <the loader's reason>".
void* module_entry(const std::string& path, const char* symbol,
                   const std::string& what);

#endif  // CLIPCULL_BASE_MODULE_LOADING_H_
