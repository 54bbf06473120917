/*
 * Loads an ELF file into memory and collects its machine type, its dynamic symbols, and the
 * needed-library and search-path strings. ReadDynamic picks the table of field offsets for the
 * file's class, decodes all section headers, and then walks the dynamic symbol and dynamic
 * sections. The headers must be decoded first, because strings are found through a section's link
 * and a symbol's section through its index. Multi-byte numbers are read through one range-checked
 * function that applies the file's byte order, so the machine running the test need not match the
 * one the file was built for.
 */
#include "elf_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace elf {
namespace {

class Image {
 public:
  explicit Image(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    // The size is tested first, which keeps the comparison and the later reads of EI_DATA and
    // EI_CLASS inside the loaded bytes.
    if (bytes_.size() < EI_NIDENT || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) {
      throw std::runtime_error(path + " is not an ELF file");
    }
    big_endian_ = bytes_[EI_DATA] == ELFDATA2MSB;
  }

  bool Is64() const { return bytes_[EI_CLASS] == ELFCLASS64; }

  // An unsigned field of the given width at offset, in the file's byte order.
  std::uint64_t Field(std::uint64_t offset, unsigned width) const {
    if (offset + width > bytes_.size()) throw std::runtime_error("ELF field out of range");
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Byte i counts from the low end in a little-endian file and from the high end in a
      // big-endian one. The bytes 00 14 at width 2 get shifts 8 and 0 when big-endian, giving
      // 0x14; little-endian they would give 0x1400.
      const unsigned shift = 8 * (big_endian_ ? width - 1 - i : i);
      // Without the cast to unsigned char, a byte such as 0xff could be widened as a negative
      // number and set all the higher bits.
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[offset + i])} << shift;
    }
    return value;
  }

  std::string String(std::uint64_t offset) const {
    if (offset >= bytes_.size()) throw std::runtime_error("ELF string out of range");
    return std::string(bytes_.data() + offset);
  }

 private:
  std::vector<char> bytes_;
  bool big_endian_ = false;
};

struct Section {
  std::uint32_t name;  // offset in the section names' string table
  std::uint32_t type;
  // The link is an index into the section list; ReadSection follows it to the string table that
  // goes with a section.
  std::uint64_t flags, offset, size, link, entry_size;
};

// Field offsets of the section header, symbol and dynamic entry for one ELF class.
struct Layout {
  unsigned word;  // width of addresses, offsets and sizes
  // These count from the start of the file, while the sh_ offsets below count from a section
  // header and the st_ offsets from a symbol.
  std::uint64_t shoff, shentsize, shnum, shstrndx;
  std::uint64_t sh_flags, sh_offset, sh_size, sh_link, sh_entsize;
  std::uint64_t st_info, st_shndx, st_size;
};

// Values stand in the order of Layout's members. The classes differ in order as well as width: a
// symbol's size is at 8, before its info at 12, in the 32-bit form, but at 16, after its info at
// 4, in the 64-bit form.
constexpr Layout kLayout32{4,    0x20, 0x2e, 0x30, 0x32, 0x08, 0x10,
                           0x14, 0x18, 0x24, 0x0c, 0x0e, 0x08};
constexpr Layout kLayout64{8,    0x28, 0x3a, 0x3c, 0x3e, 0x08, 0x18,
                           0x20, 0x28, 0x38, 0x04, 0x06, 0x10};

std::vector<Section> Sections(const Image& image, const Layout& l) {
  const std::uint64_t table = image.Field(l.shoff, l.word);
  const std::uint64_t entry = image.Field(l.shentsize, 2);
  std::vector<Section> sections(image.Field(l.shnum, 2));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // The step between headers is the entry size the file states, not a size assumed here.
    const std::uint64_t at = table + i * entry;
    sections[i] = {static_cast<std::uint32_t>(image.Field(at, 4)),
                   static_cast<std::uint32_t>(image.Field(at + 4, 4)),
                   image.Field(at + l.sh_flags, l.word),
                   image.Field(at + l.sh_offset, l.word),
                   image.Field(at + l.sh_size, l.word),
                   image.Field(at + l.sh_link, 4),
                   image.Field(at + l.sh_entsize, l.word)};
  }
  return sections;
}

std::string SectionName(const Image& image, const Layout& l, const std::vector<Section>& sections,
                        const Section& section) {
  // A name's place is the sum of two offsets: where the section names' string table starts in the
  // file, and where the name starts in that table.
  return image.String(sections.at(image.Field(l.shstrndx, 2)).offset + section.name);
}

Symbol ReadSymbol(const Image& image, const Layout& l, const std::vector<Section>& sections,
                  const Section& strings, std::uint64_t at) {
  const auto info = static_cast<unsigned>(image.Field(at + l.st_info, 1));
  const auto index = static_cast<unsigned>(image.Field(at + l.st_shndx, 2));
  const bool defined = index != SHN_UNDEF;
  // Reserved indexes such as SHN_ABS, 0xfff1, mark a symbol as defined without naming a section
  // header. Such a symbol is reported as defined, not writable and with an empty section name, and
  // the test keeps the lookups below inside the list.
  const bool in_section = defined && index < sections.size();
  const bool writable = in_section && (sections[index].flags & SHF_WRITE);
  return {image.String(strings.offset + image.Field(at, 4)),
          defined,
          info & 0xfu,
          info >> 4,
          image.Field(at + l.st_size, l.word),
          writable,
          in_section ? SectionName(image, l, sections, sections[index]) : std::string()};
}

void ReadSection(const Image& image, const Layout& l, const std::vector<Section>& sections,
                 const Section& section, DynamicInfo& info) {
  const Section& strings = sections.at(section.link);
  // Only whole entries are read: a section of 50 bytes with entries of 24 gives those at 0 and 24,
  // since a third would end at 72.
  for (std::uint64_t at = section.offset; at + section.entry_size <= section.offset + section.size;
       at += section.entry_size) {
    // The first entry of a symbol table is the reserved null symbol, so it is left out.
    if (section.type == SHT_DYNSYM && at != section.offset) {
      info.symbols.push_back(ReadSymbol(image, l, sections, strings, at));
    } else if (section.type == SHT_DYNAMIC) {
      const std::uint64_t tag = image.Field(at, l.word);
      // A tag not wanted here gives a null pointer and is passed over.
      std::vector<std::string>* names = tag == DT_NEEDED    ? &info.needed
                                        : tag == DT_RPATH   ? &info.rpath
                                        : tag == DT_RUNPATH ? &info.runpath
                                                            : nullptr;
      if (names != nullptr) {
        // The value follows the tag one word later, at 8 in a 64-bit entry, and for these three
        // tags is an offset into the linked string table.
        names->push_back(image.String(strings.offset + image.Field(at + l.word, l.word)));
      }
    }
  }
}

}  // namespace

DynamicInfo ReadDynamic(const std::string& path) {
  const Image image(path);
  const Layout& layout = image.Is64() ? kLayout64 : kLayout32;
  DynamicInfo info;
  // The machine field is at 0x12 in both classes, so it needs no place in Layout.
  info.machine = static_cast<unsigned>(image.Field(0x12, 2));
  const std::vector<Section> sections = Sections(image, layout);
  for (const Section& section : sections) {
    if (section.type == SHT_DYNSYM || section.type == SHT_DYNAMIC) {
      ReadSection(image, layout, sections, section, info);
    }
  }
  return info;
}

}  // namespace elf
