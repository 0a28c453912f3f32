// Archives written with libarchive itself, for the tests of what unpacks them.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"

namespace tavrin::test_support {

struct Member {
  std::string name;
  int type = AE_IFREG;
  int mode = 0644;
  std::string content = "";
  std::string link = "";  // symlink target
  std::string hardlink = "";
};

inline void write_archive(const std::filesystem::path& file, const std::vector<Member>& members, bool zip = false) {
  struct archive* out = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(out);
  } else {
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
  }
  ASSERT_EQ(archive_write_open_filename(out, path_to_utf8(file).c_str()), ARCHIVE_OK) << archive_error_string(out);
  for (const auto& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, member.name.c_str());
    archive_entry_set_filetype(entry, static_cast<unsigned>(member.type));
    archive_entry_set_perm(entry, static_cast<mode_t>(member.mode));
    if (!member.link.empty()) archive_entry_set_symlink_utf8(entry, member.link.c_str());
    if (!member.hardlink.empty()) archive_entry_set_hardlink_utf8(entry, member.hardlink.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
    archive_write_header(out, entry);
    if (!member.content.empty()) archive_write_data(out, member.content.data(), member.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

}  // namespace tavrin::test_support
