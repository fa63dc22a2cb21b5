// Fills a store with COUNT clones of the measures of a few measured clips,
// each clone a small file of its own (distinct bytes, so a distinct
// content digest) with a row of its own, so that clipcull-select over
// FOLDER judges and exports COUNT clips without decoding one.
//
//   gather_store STORE FOLDER COUNT CLIP...
//
// Every CLIP must have been measured into STORE already (clipcull-select
// --store STORE CLIP...), which also keeps the engine's version there.
// The clones go into FOLDER/NNN/ (a thousand to a folder, as a camera
// numbers its folders), named A001_C00001_0105XY.mp4 and on: names that
// share their first letters, as a camera's do. Clone i holds the measures
// of CLIP i mod the number of clips.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/identity.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s STORE FOLDER COUNT CLIP...\n", argv[0]);
    return 2;
  }
  try {
    measure_store store(argv[1]);
    const std::string folder = argv[2];
    const long count = std::atol(argv[3]);
    const std::string engine = store.find_engine_version().value_or("");
    if (engine.empty()) {
      std::fprintf(stderr, "%s keeps no engine version: measure a clip first\n",
                   argv[1]);
      return 2;
    }
    std::vector<clip_measures> sources;
    for (int a = 4; a < argc; ++a) {
      stored_measures s = store.find(identify_file(argv[a], true), engine);
      if (s.what != stored_measures::state::found) {
        std::fprintf(stderr, "%s is not in %s\n", argv[a], argv[1]);
        return 2;
      }
      sources.push_back(std::move(s.measures));
    }
    for (long i = 0; i < count; ++i) {
      char dir[32], name[64];
      std::snprintf(dir, sizeof dir, "%03ld", 100 + i / 1000);
      std::snprintf(name, sizeof name, "A001_C%05ld_0105XY.mp4", i + 1);
      const std::string sub = folder + "/" + dir;
      std::filesystem::create_directories(sub);
      const std::string path = sub + "/" + name;
      {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << "clone " << i << " of " << argv[4 + i % sources.size()] << "\n";
        if (!f) {
          std::fprintf(stderr, "cannot write %s\n", path.c_str());
          return 1;
        }
      }
      store.save(identify_file(path, true), engine, path,
                 sources[static_cast<std::size_t>(i) % sources.size()]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
