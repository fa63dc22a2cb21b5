#ifndef CLIPCULL_BATCH_PATHS_H_
#define CLIPCULL_BATCH_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

// The clip paths of the input text (well-formed UTF-8): split at every line
// boundary, stripped of surrounding white space, empty lines dropped,
// duplicates kept.
std::vector<std::string> split_paths(std::string_view utf8);

// The last component of a path by Windows rules (both separators, drives,
// UNC shares); empty when the path ends in a separator or names only a share.
std::string base_name(std::string_view path);

// The path with every lone surrogate written as \udxxx; well-formed UTF-8
// comes back unchanged.
std::string path_diagnostic(std::string_view path);

#endif  // CLIPCULL_BATCH_PATHS_H_
