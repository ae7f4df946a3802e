// The mode and the group of files on their host. The mode text chmod is given is octal when
// every bit is to be set, otherwise symbolic, so that the bits the inspector leaves alone stay
// as each file has them.
#include "shell/KWRexecOperation.h"

#include "shell/KWRexecFileSystemRep.h"

#include <cstdio>

namespace {

constexpr int kAllModeBits = 07777;

// One permission class: its letters and their bits, in the order they are written.
struct ModeClass {
    char who;
    int bits;  // every bit of the class, its special bit included
    struct Letter {
        char letter;
        int bit;
    } letters[4];
};

constexpr ModeClass kUser{'u', 04700, {{'r', 0400}, {'w', 0200}, {'x', 0100}, {'s', 04000}}};
constexpr ModeClass kGroup{'g', 02070, {{'r', 040}, {'w', 020}, {'x', 010}, {'s', 02000}}};
constexpr ModeClass kOthers{'o', 01007, {{'r', 04}, {'w', 02}, {'x', 01}, {'t', 01000}}};

std::string lettersOf(const ModeClass& c, int bits) {
    std::string out;
    for (const auto& l : c.letters)
        if (bits & l.bit) out += l.letter;
    return out;
}

// What is to be done to one class: its letters to set and to clear, whether chmod may be
// told the whole class ("="), and what an earlier class already wrote for it.
struct ClassWords {
    std::string set, clear;
    bool whole = false;
    bool setDone = false, clearDone = false;
};

ClassWords wordsFor(const ModeClass& c, int toSet, int toClear, int unchanged) {
    ClassWords w;
    w.set = lettersOf(c, toSet);
    w.clear = lettersOf(c, toClear);
    w.whole = (unchanged & c.bits) == 0;
    return w;
}

enum class Word { Set, Clear };
std::string& wordOf(ClassWords& c, Word w) { return w == Word::Set ? c.set : c.clear; }
bool& doneOf(ClassWords& c, Word w) { return w == Word::Set ? c.setDone : c.clearDone; }

// `lead`'s set- or clear-word with "+" or "-", for `lead` and each follower that is not whole
// and has the same word (then done); nothing when the word is empty or already written.
std::string joinedPart(char who, ClassWords& lead, std::initializer_list<std::pair<char, ClassWords*>> followers, Word w) {
    if (doneOf(lead, w) || wordOf(lead, w).empty()) return {};
    std::string letters(1, who);
    for (auto [letter, c] : followers)
        if (!c->whole && !doneOf(*c, w) && wordOf(*c, w) == wordOf(lead, w)) {
            doneOf(*c, w) = true;
            letters += letter;
        }
    if (letters == "ugo") letters = "a";
    return letters + (w == Word::Set ? '+' : '-') + wordOf(lead, w);
}

}  // namespace

std::string KWRexecOperation::getPermString(int mode, int changes) {
    if (changes == 0) {
        char text[8];
        std::snprintf(text, sizeof text, "%03o", mode & kAllModeBits);
        return text;
    }
    const int toSet = mode & ~changes & kAllModeBits;
    const int toClear = ~mode & ~changes & kAllModeBits;
    ClassWords user = wordsFor(kUser, toSet, toClear, changes);
    ClassWords group = wordsFor(kGroup, toSet, toClear, changes);
    ClassWords others = wordsFor(kOthers, toSet, toClear, changes);
    std::string out;
    auto part = [&out](const std::string& text) {
        if (text.empty()) return;
        if (!out.empty()) out += ',';
        out += text;
    };

    // User, taking group and others along where they share its words.
    if (user.whole) {
        std::string who = "u";
        for (auto [c, letter] : {std::pair{&group, 'g'}, std::pair{&others, 'o'}})
            if (c->whole && c->set == user.set) {
                who += letter;
                c->setDone = c->clearDone = true;
            }
        part(who + "=" + user.set);
    } else {
        for (Word w : {Word::Set, Word::Clear}) part(joinedPart('u', user, {{'g', &group}, {'o', &others}}, w));
    }

    // Group, taking others along.
    if (group.whole) {
        if (!group.setDone) {
            std::string who = "g";
            if (others.whole && !others.setDone && others.set == group.set) {
                who += 'o';
                others.setDone = others.clearDone = true;
            }
            part(who + "=" + group.set);
        }
    } else {
        for (Word w : {Word::Set, Word::Clear}) part(joinedPart('g', group, {{'o', &others}}, w));
    }

    // Others alone.
    if (others.whole) {
        if (!others.setDone) part("o=" + others.set);
    } else {
        for (Word w : {Word::Set, Word::Clear}) part(joinedPart('o', others, {}, w));
    }
    return out;
}

int KWRexecOperation::setPermissions(const std::string& mode, const KWShellFileStep& step) {
    return runQuiet("setpermissions", {step.dir, ShellArg::option(recursiveFlag_ ? "-R" : ""), ShellArg::option(mode), step.name});
}

int KWRexecOperation::setGroupOf(const KWShellFileStep& step) {
    // The group as it is named: it may begin with "-", and is no path.
    return runQuiet("setgroup", {ShellArg::option(groupName_), step.path()});
}
