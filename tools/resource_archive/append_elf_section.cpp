// Adds a section that is not loaded to a 64-bit little-endian ELF file, with
// its data at the very end of the file's contents: only the section-name
// table and the section headers follow it.
//
//   append_elf_section FILE SECTION DATA
//
// objcopy places an added section before the symbol and string tables, which
// in a library with symbols are megabytes long; the library's resource
// archive is found by searching the file's last 64 KiB, so it must come
// after them. Nothing loaded moves: the program headers and every existing
// section keep their offsets. The file is replaced through a rename.

#include <elf.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool Fail(const std::string& path, const std::string& reason) {
    std::cerr << "append_elf_section: " << path << ": " << reason << "\n";
    return false;
}

// Lays out the new file in out; false with a message when the input is not
// an ELF file this tool can change.
bool AppendSection(const std::string& path, const std::string& elf, const std::string& name,
                   const std::string& data, std::string& out) {
    Elf64_Ehdr header;
    if (elf.size() < sizeof(header)) return Fail(path, "too short for an ELF header");
    std::memcpy(&header, elf.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        return Fail(path, "not a 64-bit little-endian ELF file");
    }
    const std::uint64_t count = header.e_shnum;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || count == 0 || count + 1 >= SHN_LORESERVE ||
        header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= count) {
        return Fail(path, "no section headers this tool can extend");
    }
    if (header.e_shoff > elf.size() || (elf.size() - header.e_shoff) / sizeof(Elf64_Shdr) < count) {
        return Fail(path, "section headers outside the file");
    }
    if (header.e_phnum != 0 &&
        (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > elf.size() ||
         (elf.size() - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum)) {
        return Fail(path, "program headers outside the file");
    }
    std::vector<Elf64_Shdr> sections(count);
    std::memcpy(sections.data(), elf.data() + header.e_shoff, count * sizeof(Elf64_Shdr));
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_offset > elf.size() || elf.size() - names.sh_offset < names.sh_size) {
        return Fail(path, "section names outside the file");
    }
    const std::string old_names = elf.substr(names.sh_offset, names.sh_size);
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name < old_names.size() &&
            std::strcmp(old_names.c_str() + section.sh_name, name.c_str()) == 0) {
            return Fail(path, "already has a section " + name);
        }
    }

    // What nothing refers to any more may go: the old header table when it
    // ends the file, and the old name table when nothing else lies behind it.
    std::uint64_t keep = elf.size();
    if (header.e_shoff + count * sizeof(Elf64_Shdr) == elf.size()) keep = header.e_shoff;
    bool names_last = names.sh_offset + names.sh_size <= keep;
    for (std::uint64_t i = 0; i < count && names_last; ++i) {
        const Elf64_Shdr& section = sections[i];
        if (i == header.e_shstrndx || section.sh_type == SHT_NOBITS) continue;
        names_last = section.sh_offset + section.sh_size <= names.sh_offset;
    }
    if (header.e_phnum != 0 &&
        header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > names.sh_offset) {
        names_last = false;
    }
    for (std::uint64_t i = 0; i < header.e_phnum && names_last; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
        names_last = segment.p_offset + segment.p_filesz <= names.sh_offset;
    }
    if (names_last) keep = names.sh_offset;

    out = elf.substr(0, keep);
    Elf64_Shdr added{};
    added.sh_name = static_cast<Elf64_Word>(old_names.size());
    added.sh_type = SHT_PROGBITS;
    added.sh_flags = 0;  // neither allocated nor writable: never loaded
    added.sh_offset = out.size();
    added.sh_size = data.size();
    added.sh_addralign = 1;
    out += data;

    sections[header.e_shstrndx].sh_offset = out.size();
    out += old_names;
    out += name;
    out.push_back('\0');
    sections[header.e_shstrndx].sh_size = old_names.size() + name.size() + 1;

    out.append((8 - out.size() % 8) % 8, '\0');
    header.e_shoff = out.size();
    header.e_shnum = static_cast<Elf64_Half>(count + 1);
    sections.push_back(added);
    out.append(reinterpret_cast<const char*>(sections.data()), sections.size() * sizeof(Elf64_Shdr));
    std::memcpy(&out[0], &header, sizeof(header));
    return true;
}

// Writes the bytes beside path with its permissions and renames them over it.
bool Replace(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file || chmod(temporary.c_str(), mode & 07777) != 0) {
            std::remove(temporary.c_str());
            return Fail(temporary, "cannot be written");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Fail(path, "cannot be replaced");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || argv[2][0] == '\0') {
        std::cerr << "usage: append_elf_section FILE SECTION DATA\n";
        return 2;
    }
    const std::string path = argv[1];
    const std::string name = argv[2];
    std::string elf;
    std::string data;
    struct stat status;
    if (!ReadWhole(path, elf) || stat(path.c_str(), &status) != 0) {
        Fail(path, "cannot be read");
        return 1;
    }
    if (!ReadWhole(argv[3], data) || data.empty()) {
        Fail(argv[3], "cannot be read or is empty");
        return 1;
    }
    std::string out;
    if (!AppendSection(path, elf, name, data, out) || !Replace(path, out, status.st_mode)) return 1;
    return 0;
}
