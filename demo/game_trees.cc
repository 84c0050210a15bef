/*
 * Builds two file trees in memory, a game before and after its add-on, and writes a tree to disk.
 * Four files are generated in an old and a new form, seven go unchanged into both trees and
 * fourteen only into the new one, which makes 11 and 25 files. The groups take their random
 * sources from one shared Sources object, so the order in which make_game_trees calls them is part
 * of what fixes the bytes. Sorting comes last, once both trees are complete.
 */
#include "demo/game_trees.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "demo/assets.h"
#include "demo/game_files.h"
#include "demo/program_image.h"

namespace avelin {

namespace {

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void sort_tree(Tree& tree) {
  std::sort(tree.begin(), tree.end(), [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
}

// Each file draws from a source of its own, so that changing one file's
// generator leaves the others' bytes as they were.
struct Sources {
  explicit Sources(uint64_t seed) : root(seed) {}
  // fork also draws from root, so a source depends on its salt and on how many were taken before
  // it. A new call belongs after the existing ones if their bytes are to stay.
  Random next(uint64_t salt) { return root.fork(salt); }
  Random root;
};

// The main program: old and new link of one model.
void add_main_program(Sources& sources, Tree& old_tree, Tree& new_tree) {
  Random rng = sources.next(1);
  ProgramModel model = make_program(rng, {4900, 1800, "AVELIN v1.2 (c) 1994 Studio Brume"});
  // The old image is linked before update_program changes the model in place. From 4900 routines,
  // 260 inserted and 90 deleted leave 5070.
  old_tree.push_back({"AVELIN.EXE", link_image(model)});
  update_program(model, rng, {260, 90, 340, 120, "AVELIN v1.3 + HALDRUN (c) 1995 Studio Brume"});
  new_tree.push_back({"AVELIN.EXE", link_image(model, kLargestUpdatedSize)});
}

void add_updated_archives(Sources& sources, Tree& old_tree, Tree& new_tree) {
  Random rng = sources.next(2);
  std::vector<Resource> graphics = sprite_set(rng, 240, "SPR");
  graphics.push_back({"AVELIN.PAL", palette(rng)});
  old_tree.push_back({"DATA/GRAPH.RES", pack_archive(graphics)});
  // The additions are drawn from rng before the edits start. The set goes from 241 entries to 270:
  // one is dropped and 30 are added.
  update_resources(graphics, rng, sprite_set(rng, 30, "HAL"));
  new_tree.push_back({"DATA/GRAPH.RES", pack_archive(graphics)});

  std::vector<Resource> levels = map_set(rng, 12, 128, 96, "NIV");
  old_tree.push_back({"DATA/NIVEAUX.RES", pack_archive(levels)});
  update_resources(levels, rng, map_set(rng, 2, 128, 96, "NVH"));
  new_tree.push_back({"DATA/NIVEAUX.RES", pack_archive(levels)});

  Random cfg = sources.next(3);
  // The copy must be taken before game_config advances cfg.
  Random cfg_new = cfg;  // same draws: only the add-on's lines differ
  old_tree.push_back({"AVELIN.CFG", text_bytes(game_config(cfg, false))});
  new_tree.push_back({"AVELIN.CFG", text_bytes(game_config(cfg_new, true))});
}

// Files HALDRUN leaves alone.
Tree unchanged_files(Sources& sources) {
  Random rng = sources.next(4);
  Tree tree;
  ProgramModel setup = make_program(rng, {420, 160, "SETUP AVELIN v1.2"});
  tree.push_back({"SETUP.EXE", link_image(setup)});
  // The drivers draw from rng in list order, so swapping the names changes their bytes even though
  // the tree is sorted later.
  for (const char* name : {"DRIVERS/SBLASTER.DRV", "DRIVERS/ADLIB.DRV"}) {
    ProgramModel driver = make_program(rng, {70, 20, name});
    tree.push_back({name, link_image(driver)});
  }
  tree.push_back({"LISEZMOI.TXT", text_bytes(readme(rng, "AVELIN - Lisez-moi", 14))});
  tree.push_back({"DATA/SONS.RES", pack_archive(sound_set(rng, 36, 4000, 30000, "EFF"))});
  tree.push_back({"DATA/MUSIQUE.RES", pack_archive(sound_set(rng, 5, 60000, 140000, "MUS"))});
  tree.push_back({"SAVES/PARTIE1.SAV", level_map(rng, 40, 30)});
  return tree;
}

// The 14 files HALDRUN brings.
Tree created_files(Sources& sources) {
  Random rng = sources.next(5);
  Tree tree;
  // The size is passed down exactly; addon_archive throws if the other entries leave too little
  // room for its last one.
  tree.push_back({"DATA/HALDRUN.RES", addon_archive(rng, kLargestCreatedSize)});
  tree.push_back({"DATA/HALDRUN.PAL", palette(rng)});
  tree.push_back({"HALDRUN/LISEZMOI.TXT", text_bytes(readme(rng, "HALDRUN - Lisez-moi", 10))});
  tree.push_back({"HALDRUN/SCENARIO.TXT", text_bytes(readme(rng, "Les mines de Haldrun", 40))});
  tree.push_back({"HALDRUN/HALDRUN.CFG", text_bytes(game_config(rng, true))});
  // The name has one fixed zero before the number, which gives two digits up to 9.
  for (int n = 1; n <= 6; ++n)
    tree.push_back({"HALDRUN/CARTES/CARTE0" + std::to_string(n) + ".MAP", level_map(rng, 192, 128)});
  tree.push_back({"HALDRUN/SONS/THEME.VOC", sound(rng, 420000)});
  tree.push_back({"HALDRUN/SONS/COMBAT.VOC", sound(rng, 180000)});
  tree.push_back({"HALDRUN/SONS/VENT.VOC", sound(rng, 95000)});
  return tree;
}

}  // namespace

GameTrees make_game_trees(uint64_t seed) {
  Sources sources(seed);
  GameTrees trees;
  add_main_program(sources, trees.old_tree, trees.new_tree);
  add_updated_archives(sources, trees.old_tree, trees.new_tree);
  // Copied into both trees, so the two installations hold identical bytes for these files.
  for (const GameFile& f : unchanged_files(sources)) {
    trees.old_tree.push_back(f);
    trees.new_tree.push_back(f);
  }
  for (GameFile& f : created_files(sources)) trees.new_tree.push_back(std::move(f));
  sort_tree(trees.old_tree);
  sort_tree(trees.new_tree);
  return trees;
}

void write_tree(const std::string& root, const Tree& tree) {
  for (const GameFile& f : tree) {
    std::filesystem::path path = std::filesystem::path(root) / f.path;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the CR LF pairs as generated. An existing file is replaced, but files
    // under root that are not in the tree stay.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
    // A failed open also ends here, since the stream is then already in a failed state. Files
    // written earlier remain.
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace avelin
