// Reads UnicodeData.txt and writes the ranges of printable code points
// (letters, marks, numbers, punctuation, symbols) as a C++ initialiser list.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen_printable UnicodeData.txt out.inc\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "gen_printable: cannot open " << argv[1] << "\n";
        return 1;
    }
    std::vector<bool> printable(0x110000, false);
    std::string line;
    std::uint32_t rangeStart = 0;
    bool inRange = false;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, ';')) f.push_back(item);
        if (f.size() < 3) continue;
        const auto cp = static_cast<std::uint32_t>(std::stoul(f[0], nullptr, 16));
        const char cat = f[2].empty() ? '?' : f[2][0];
        const bool yes = cat == 'L' || cat == 'M' || cat == 'N' || cat == 'P' || cat == 'S';
        const std::string& name = f[1];
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
            rangeStart = cp;
            inRange = true;
            continue;
        }
        if (inRange && name.size() > 7 && name.compare(name.size() - 7, 7, ", Last>") == 0) {
            for (std::uint32_t c = rangeStart; c <= cp; ++c) printable[c] = yes;
            inRange = false;
            continue;
        }
        printable[cp] = yes;
    }
    printable[0x20] = true;
    std::ofstream out(argv[2]);
    out << "// Generated from UnicodeData.txt by gen_printable; do not edit.\n";
    std::uint32_t c = 0;
    std::size_t count = 0;
    while (c < 0x110000) {
        if (!printable[c]) {
            ++c;
            continue;
        }
        std::uint32_t start = c;
        while (c < 0x110000 && printable[c]) ++c;
        char buf[64];
        std::snprintf(buf, sizeof buf, "{0x%05X, 0x%05X},\n", start, c - 1);
        out << buf;
        ++count;
    }
    if (!out || count == 0) {
        std::cerr << "gen_printable: no ranges written\n";
        return 1;
    }
    return 0;
}
