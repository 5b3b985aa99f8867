// Damage to an SQLite file as a failing disk or a torn write leaves it: one page
// overwritten with garbage while page 1 (the header and the schema) stays intact, so the
// file opens as a database and the damage shows only when a statement reaches that page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "VellumtideCore/Sqlite.hpp"

namespace vt::test {

// Overwrites the root page of the table or index `name` (the page every read or write of
// it starts from) with garbage.
inline void damageRootPage(const std::filesystem::path& file, const std::string& name) {
    int64_t pageSize = 0, rootPage = 0;
    {
        sqlite::Database db = sqlite::Database::open(file.string(), sqlite::Database::Mode::readOnly);
        sqlite::Statement size = db.prepare("PRAGMA page_size;");
        if (size.step() == sqlite::Step::row) pageSize = size.columnInt64(0);
        sqlite::Statement root = db.prepare("SELECT rootpage FROM sqlite_schema WHERE name = ?;");
        root.bindText(1, name);
        if (root.step() == sqlite::Step::row) rootPage = root.columnInt64(0);
    }
    ASSERT_GT(pageSize, 0) << file;
    ASSERT_GT(rootPage, 1) << name << " in " << file;
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(std::streamoff(pageSize * (rootPage - 1)));
    const std::string garbage(std::size_t(pageSize), '\xa5');  // no page type begins so
    bytes.write(garbage.data(), std::streamsize(garbage.size()));
    ASSERT_TRUE(bytes.good()) << file;
}

}  // namespace vt::test
