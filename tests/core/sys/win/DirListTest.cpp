/*
 * Tests the C-style directory listing. dirOpen gives a DirListing or null, dirRead yields one
 * DirEntry per call until it returns null, and dirClose ends the listing. Entries include '.' and
 * '..' and carry kFile or kDirectory, and a folder with the archive attribute is expected as
 * kFile. Two listings open at once keep separate positions and entries.
 */
#include "core/sys/win/DirList.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "SysTestSupport.h"

using systest::TempFolder;
using systest::writeFile;

namespace {

// Collects a whole listing into a name-to-type map; a folder that cannot be opened gives an empty
// map, and a repeated name would keep its last type.
std::map<std::string, int> listAll(const std::string& path) {
    std::map<std::string, int> out;
    DirListing* l = dirOpen(path.c_str());
    if (!l) return out;
    while (const DirEntry* e = dirRead(l)) out[e->name] = e->type;
    dirClose(l);
    return out;
}

TEST(DirList, ListsFilesAndFoldersWithTheirTypes) {
    TempFolder dir;
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("b.log"), "bb");
    ASSERT_TRUE(::CreateDirectoryA(dir.file("sub").c_str(), nullptr));
    // A folder carrying the archive mark is reported as a file.
    ASSERT_TRUE(::CreateDirectoryA(dir.file("marked").c_str(), nullptr));
    ASSERT_TRUE(::SetFileAttributesA(dir.file("marked").c_str(),
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE));

    auto entries = listAll(dir.path());
    EXPECT_EQ(DirEntry::kFile, entries["a.txt"]);
    EXPECT_EQ(DirEntry::kFile, entries["b.log"]);
    DWORD subAttrs = ::GetFileAttributesA(dir.file("sub").c_str());
    // Whether the system put the archive attribute on a plain new folder is read back rather than
    // assumed, since that attribute decides the expected type.
    EXPECT_EQ((subAttrs & FILE_ATTRIBUTE_ARCHIVE) ? DirEntry::kFile : DirEntry::kDirectory,
              entries["sub"]);
    DWORD markedAttrs = ::GetFileAttributesA(dir.file("marked").c_str());
    // Checked only when the attribute actually stayed on the folder.
    if (markedAttrs & FILE_ATTRIBUTE_ARCHIVE) {
        EXPECT_EQ(DirEntry::kFile, entries["marked"]);
    }
    EXPECT_TRUE(entries.count("."));
    EXPECT_TRUE(entries.count(".."));
    // Six entries: the two files, the two folders, '.' and '..'.
    EXPECT_EQ(6u, entries.size());
}

TEST(DirList, MissingFolderGivesNoListing) {
    TempFolder dir;
    EXPECT_EQ(nullptr, dirOpen(dir.file("absent").c_str()));
    // dirRead and dirClose accept null, so a failed dirOpen result can be passed on without a
    // check.
    EXPECT_EQ(nullptr, dirRead(nullptr));
    dirClose(nullptr);
}

TEST(DirList, InterleavedListingsKeepTheirOwnEntries) {
    TempFolder one, two;
    for (int i = 0; i < 5; ++i) {
        writeFile(one.file("one-" + std::to_string(i)), "1");
        writeFile(two.file("two-" + std::to_string(i)), "2");
    }
    DirListing* a = dirOpen(one.path().c_str());
    DirListing* b = dirOpen(two.path().c_str());
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    int fromA = 0, fromB = 0;
    for (;;) {
        const DirEntry* ea = dirRead(a);
        // The name is copied before b is read, so the comparison below would notice if reading b
        // altered ea's text.
        std::string nameA = ea ? ea->name : "";
        const DirEntry* eb = dirRead(b);
        if (ea) {
            // Reading b did not change what a returned.
            EXPECT_EQ(nameA, ea->name);
            if (nameA.rfind("one-", 0) == 0) ++fromA;
            // Anything from a that is neither its own file nor a dot entry would mean the listings
            // share state.
            EXPECT_TRUE(nameA.rfind("one-", 0) == 0 || nameA[0] == '.') << nameA;
        }
        if (eb) {
            std::string nameB = eb->name;
            if (nameB.rfind("two-", 0) == 0) ++fromB;
            EXPECT_TRUE(nameB.rfind("two-", 0) == 0 || nameB[0] == '.') << nameB;
        }
        // The loop relies on an exhausted listing going on returning null while the other still
        // has entries.
        if (!ea && !eb) break;
    }
    dirClose(a);
    dirClose(b);
    EXPECT_EQ(5, fromA);
    EXPECT_EQ(5, fromB);
}

}  // namespace
