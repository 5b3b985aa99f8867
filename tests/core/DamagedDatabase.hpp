// Damage to an SQLite file as a failing disk or a torn write leaves it: one page
// overwritten with garbage while page 1 (the header and the schema) stays intact, so the
// file opens as a database and the damage shows only when a statement reaches that page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VellumtideCore/Sqlite.hpp"

namespace vt::test {

// The numbers (counted from 1) of the pages a query on the file gives, in its order.
inline std::vector<int64_t> pagesOf(const std::filesystem::path& file, sqlite::Sql query, const std::string& name) {
    sqlite::Database db = sqlite::Database::open(file.string(), sqlite::Database::Mode::readOnly);
    sqlite::Statement pages = db.prepare(query);
    pages.bindText(1, name);
    std::vector<int64_t> numbers;
    while (pages.step() == sqlite::Step::row) numbers.push_back(pages.columnInt64(0));
    return numbers;
}

// Overwrites page `page` of the file with garbage.
inline void overwritePage(const std::filesystem::path& file, int64_t page) {
    int64_t pageSize = 0;
    {
        sqlite::Database db = sqlite::Database::open(file.string(), sqlite::Database::Mode::readOnly);
        sqlite::Statement size = db.prepare("PRAGMA page_size;");
        if (size.step() == sqlite::Step::row) pageSize = size.columnInt64(0);
    }
    ASSERT_GT(pageSize, 0) << file;
    ASSERT_GT(page, 1) << file;
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(std::streamoff(pageSize * (page - 1)));
    const std::string garbage(std::size_t(pageSize), '\xa5');  // no page type begins so
    bytes.write(garbage.data(), std::streamsize(garbage.size()));
    ASSERT_TRUE(bytes.good()) << file;
}

// Overwrites the root page of the table or index `name` (the page every read or write of
// it starts from).
inline void damageRootPage(const std::filesystem::path& file, const std::string& name) {
    const std::vector<int64_t> root = pagesOf(file, "SELECT rootpage FROM sqlite_schema WHERE name = ?;", name);
    ASSERT_EQ(root.size(), 1u) << name << " in " << file;
    overwritePage(file, root.front());
}

// Overwrites the leaf page in the middle of the table `name`, in the order of its rows:
// the rows before it and the rows after it stay readable.
inline void damageMiddleLeaf(const std::filesystem::path& file, const std::string& name) {
    const std::vector<int64_t> leaves =
        pagesOf(file, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path;", name);
    ASSERT_GE(leaves.size(), 3u) << name << " in " << file;
    overwritePage(file, leaves[leaves.size() / 2]);
}

}  // namespace vt::test
