// The mod library as the mod loader sees it: its dynamic symbol table and its embedded image.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the bytes unaltered; a file that cannot be opened gives an empty vector, not an error.
std::vector<char> readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Owns a copy of the name, so an entry stays valid after the file's bytes are gone.
struct Symbol {
    std::string name;
    Elf64_Sym sym;
};

// The symbols of the ELF section of type `type` (SHT_DYNSYM or SHT_SYMTAB).
std::vector<Symbol> symbols(std::vector<char> const& file, Elf64_Word type) {
    // The headers are viewed in place, so the buffer must hold a complete 64-bit ELF file in this
    // machine's byte order.
    auto const* header = reinterpret_cast<Elf64_Ehdr const*>(file.data());
    auto const* sections = reinterpret_cast<Elf64_Shdr const*>(file.data() + header->e_shoff);
    std::vector<Symbol> out;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != type) continue;
        // A symbol table's sh_link is the index of its string table; st_name is an offset into
        // that table.
        auto const& strings = sections[sections[i].sh_link];
        auto const* syms = reinterpret_cast<Elf64_Sym const*>(file.data() + sections[i].sh_offset);
        std::size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of a symbol table is the reserved null symbol; it is returned too, so callers
        // must filter it.
        for (std::size_t k = 0; k < count; ++k)
            out.push_back({file.data() + strings.sh_offset + syms[k].st_name, syms[k]});
    }
    return out;
}

// File offset of a virtual address, through the section that holds it.
std::size_t fileOffset(std::vector<char> const& file, Elf64_Addr address) {
    auto const* header = reinterpret_cast<Elf64_Ehdr const*>(file.data());
    auto const* sections = reinterpret_cast<Elf64_Shdr const*>(file.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        auto const& s = sections[i];
        // Only PROGBITS sections have bytes in the file, and only SHF_ALLOC ones have a meaningful
        // address. With sh_addr 0x2000 and sh_offset 0x1000, address 0x2010 gives 0x1010.
        if (s.sh_type == SHT_PROGBITS && (s.sh_flags & SHF_ALLOC) && address >= s.sh_addr &&
            address < s.sh_addr + s.sh_size)
            return s.sh_offset + (address - s.sh_addr);
    }
    // 0 can stand for "not found" because the ELF header occupies the start of the file.
    return 0;
}

TEST(ModLibrary, ExportsExactlySetupAndLateLoad) {
    auto file = readFile(QUILORA_MOD_LIBRARY);
    ASSERT_GT(file.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(std::memcmp(file.data(), ELFMAG, SELFMAG), 0);
    std::set<std::string> defined;
    for (auto const& s : symbols(file, SHT_DYNSYM)) {
        // Undefined entries are the library's imports, not its exports.
        if (s.sym.st_shndx == SHN_UNDEF || s.name.empty()) continue;
        defined.insert(s.name);
        EXPECT_EQ(ELF64_ST_TYPE(s.sym.st_info), STT_FUNC) << s.name;
        EXPECT_EQ(ELF64_ST_BIND(s.sym.st_info), STB_GLOBAL) << s.name;
    }
    // Comparing whole sets fails on an extra export as well as on a missing one.
    EXPECT_EQ(defined, (std::set<std::string>{"setup", "late_load"}));
}

TEST(ModLibrary, EmbedsTheWholeServiceImageInReadOnlyData) {
    auto file = readFile(QUILORA_MOD_LIBRARY);
    auto image = readFile(QUILORA_SERVICE_IMAGE);
    ASSERT_FALSE(image.empty());
    Elf64_Addr start = 0, end = 0;
    // The image's marks are not exported, so they are looked up in the full symbol table, which
    // stripping removes.
    for (auto const& s : symbols(file, SHT_SYMTAB)) {
        if (s.name == "quilora_service_image_start") start = s.sym.st_value;
        if (s.name == "quilora_service_image_end") end = s.sym.st_value;
    }
    ASSERT_NE(start, 0u) << "unstripped library expected";
    // The end mark lies one past the last byte. If it was not found, the unsigned difference wraps
    // and cannot match the size.
    ASSERT_EQ(end - start, image.size());
    std::size_t offset = fileOffset(file, start);
    ASSERT_NE(offset, 0u);
    // Keeps the comparison below inside the buffer.
    ASSERT_LE(offset + image.size(), file.size());
    EXPECT_EQ(std::memcmp(file.data() + offset, image.data(), image.size()), 0);

    // The range lies in a section that is neither writable nor executable.
    auto const* header = reinterpret_cast<Elf64_Ehdr const*>(file.data());
    auto const* sections = reinterpret_cast<Elf64_Shdr const*>(file.data() + header->e_shoff);
    bool found = false;
    for (int i = 0; i < header->e_shnum; ++i) {
        auto const& s = sections[i];
        if ((s.sh_flags & SHF_ALLOC) && start >= s.sh_addr && end <= s.sh_addr + s.sh_size) {
            found = true;
            EXPECT_EQ(s.sh_type, SHT_PROGBITS);
            EXPECT_FALSE(s.sh_flags & SHF_WRITE);
            EXPECT_FALSE(s.sh_flags & SHF_EXECINSTR);
        }
    }
    // Without this, the flag checks would pass unnoticed when no single section holds the whole
    // range.
    EXPECT_TRUE(found);
}

}  // namespace
