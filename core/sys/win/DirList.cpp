/*
 * Lists a directory one entry at a time. dirOpen starts a FindFirstFileA search and keeps its
 * first result pending. Each dirRead returns that result or the next one, copied into the
 * listing's single DirEntry. dirClose deletes the listing, and its find-handle owner ends the
 * search.
 */
#include "core/sys/win/DirList.h"

#include <cstring>
#include <string>

DirListing* dirOpen(const char* path) {
    if (!path) return nullptr;
    std::string pattern = std::string(path) + "\\*";
    DirListing* listing = new DirListing;
    listing->find.reset(::FindFirstFileA(pattern.c_str(), &listing->findData));
    if (!listing->find) {
        delete listing;
        return nullptr;
    }
    // FindFirstFileA has already filled findData, so the first dirRead must hand that result out
    // without calling FindNextFileA.
    listing->firstPending = true;
    return listing;
}

const DirEntry* dirRead(DirListing* listing) {
    if (!listing || !listing->find) return nullptr;
    if (listing->firstPending) {
        listing->firstPending = false;
    } else if (!::FindNextFileA(listing->find.get(), &listing->findData)) {
        return nullptr;
    }
    const WIN32_FIND_DATAA& fd = listing->findData;
    DirEntry& e = listing->entry;
    std::strncpy(e.name, fd.cFileName, sizeof e.name - 1);
    e.name[sizeof e.name - 1] = 0;
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL))
        e.type = DirEntry::kFile;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        e.type = DirEntry::kDirectory;
    else
        e.type = DirEntry::kOther;
    return &e;
}

void dirClose(DirListing* listing) { delete listing; }
