// Reads a shared object's dynamic section as a loader sees it: the symbols it defines and the
// libraries it needs. ELF only; 32- and 64-bit.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvel::testing {

// Loads the whole file into memory, checks the ELF magic, and lets the class byte choose the 32-
// or 64-bit structures for one shared template. That template walks the section headers and
// collects names from the dynamic symbol table and the dynamic section. A file without the magic
// yields only an error text; otherwise error stays empty.
struct DynamicInfo {
    std::vector<std::string> definedSymbols;  // global or weak, with a section
    std::vector<std::string> needed;
    std::string error;
};

template <class Ehdr, class Shdr, class Sym, class Dyn>
DynamicInfo ReadDynamic(const std::vector<char>& file) {
    DynamicInfo out;
    auto at = [&](size_t offset) { return file.data() + offset; };
    // Headers and entries are copied out with memcpy because a char buffer does not promise their
    // alignment.
    Ehdr eh;
    std::memcpy(&eh, at(0), sizeof eh);
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), at(eh.e_shoff), eh.e_shnum * sizeof(Shdr));
    for (const Shdr& sh : sections) {
        // For both section types handled below, sh_link is the index of the string table holding
        // their names.
        const Shdr& strings = sections[sh.sh_link];
        const char* names = at(strings.sh_offset);
        if (sh.sh_type == SHT_DYNSYM) {
            // Entry 0 is the reserved undefined symbol.
            for (size_t i = 1; i < sh.sh_size / sizeof(Sym); ++i) {
                Sym sym;
                std::memcpy(&sym, at(sh.sh_offset + i * sizeof(Sym)), sizeof sym);
                // The binding is the high four bits: 0x12 gives 1, STB_GLOBAL.
                const int binding = sym.st_info >> 4;
                if (sym.st_shndx != SHN_UNDEF &&
                    (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE)) {
                    out.definedSymbols.emplace_back(names + sym.st_name);
                }
            }
        } else if (sh.sh_type == SHT_DYNAMIC) {
            for (size_t i = 0; i < sh.sh_size / sizeof(Dyn); ++i) {
                Dyn dyn;
                std::memcpy(&dyn, at(sh.sh_offset + i * sizeof(Dyn)), sizeof dyn);
                if (dyn.d_tag == DT_NEEDED) out.needed.emplace_back(names + dyn.d_un.d_val);
            }
        }
    }
    return out;
}

inline DynamicInfo ReadDynamicInfo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and ends here too; testing the size first keeps
    // memcmp within the buffer.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return {{}, {}, path + ": not an ELF file"};
    }
    return file[EI_CLASS] == ELFCLASS64
               ? ReadDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(file)
               : ReadDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(file);
}

}  // namespace orvel::testing
