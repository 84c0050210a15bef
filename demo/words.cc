/*
 * Builds names and prose by drawing from fixed word lists with the caller's Random, whose state is
 * the only thing that changes from call to call. sentence joins four draws, and paragraph wraps a
 * run of sentences into lines. The words are plain ASCII, without accents, so a string's size is
 * also its width in columns, which the wrapping relies on.
 */
#include "demo/words.h"

#include <vector>

namespace avelin {

namespace {

const std::vector<std::string> kVerbs = {"Affiche", "Charge", "Joue",   "Deplace", "Calcule", "Teste",
                                         "Ouvre",   "Ferme",  "Lit",    "Ecrit",   "Trace",   "Efface",
                                         "Init",    "Libere", "Trouve", "Anime",   "Melange", "Compte"};
const std::vector<std::string> kNouns = {"Carte", "Sprite", "Son",     "Menu",    "Joueur", "Monstre",
                                         "Porte", "Tresor", "Palette", "Clavier", "Souris", "Fichier",
                                         "Score", "Niveau", "Texte",   "Ecran",   "Tampon", "Musique"};
const std::vector<std::string> kCreatures = {"Gobelin", "Troll", "Spectre", "Golem",   "Vouivre",
                                             "Harpie",  "Liche", "Goule",   "Basilic", "Wyverne",
                                             "Kobold",  "Ogre",  "Sylphe",  "Naga",    "Chimere"};
const std::vector<std::string> kSubjects = {"Le chevalier",         "La reine d'Avelin", "Un vieux mage",
                                            "La garde du nord",     "Le marchand",       "Une ombre",
                                            "Le dragon de Haldrun", "Votre compagnon"};
const std::vector<std::string> kVerbsPast = {"a trouve", "cherche",  "garde",  "a perdu",
                                             "attend",   "traverse", "defend", "a vu"};
const std::vector<std::string> kObjects = {"la cle d'argent",      "le pont de pierre",   "la tour oubliee",
                                           "les mines de Haldrun", "un coffre scelle",    "la porte est",
                                           "le col enneige",       "la carte du royaume", "trois pieces d'or"};
// Each ending brings its own leading space or comma where it needs one, since sentence adds none
// before it.
const std::vector<std::string> kEndings = {".", " !", " ?", "...", ". Prenez garde.", ", dit-on."};

}  // namespace

std::string routine_name(Random& rng, uint32_t id) {
  // The remainder keeps the number to two digits, so the longest name has 7 + 7 + 1 + 2 = 17
  // characters. Ids 12 and 109 both end in _12: the number alone does not tell routines apart.
  return rng.pick(kVerbs) + rng.pick(kNouns) + "_" + std::to_string(id % 97);
}

std::string creature_name(Random& rng) { return rng.pick(kCreatures); }

std::string sentence(Random& rng) {
  return rng.pick(kSubjects) + " " + rng.pick(kVerbsPast) + " " + rng.pick(kObjects) + rng.pick(kEndings);
}

std::string paragraph(Random& rng, int sentences) {
  // line outlives the loop over sentences, so a sentence goes on in the line where the one before
  // stopped.
  std::string out, line;
  for (int i = 0; i < sentences; ++i) {
    std::string s = sentence(rng);
    size_t start = 0;
    while (start < s.size()) {
      size_t space = s.find(' ', start);
      std::string word = s.substr(start, space == std::string::npos ? std::string::npos : space - start);
      start = space == std::string::npos ? s.size() : space + 1;
      // The 1 is the joining space: a line of 65 still takes a word of 6 and reaches 72, while a
      // line of 66 is written out first.
      if (!line.empty() && line.size() + 1 + word.size() > 72) {
        out += line + "\r\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
  }
  // The last line gets its CR LF too; with no sentences the result is empty.
  if (!line.empty()) out += line + "\r\n";
  return out;
}

}  // namespace avelin
