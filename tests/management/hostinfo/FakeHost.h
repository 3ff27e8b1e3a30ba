// A machine described by the test: drives, a tree of directories, and the other facts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "management/hostinfo/HostInfoSource.h"

class FakeHost : public HostInfoSource {
public:
    bool drivesFail = false;
    std::vector<RcString> drives{"C:\\", "D:\\"};
    // Directory path -> entry names in the directory's order.
    std::map<std::string, std::vector<std::string>> dirs;
    std::set<std::string> directories;   // paths that are directories
    std::vector<std::string> listed;     // paths asked for listings
    std::vector<std::string> tested;     // paths tested for being a directory
    int version = 12;
    int cpu = 2;
    std::string domain = "corp.example";
    int domainQueries = 0;
    bool storeFails = false;
    std::vector<HostCertificate> certificates;

    bool driveRoots(std::vector<RcString>& roots) override {
        if (drivesFail) return false;
        roots = drives;
        return true;
    }
    bool directoryEntries(const char* path, std::vector<RcString>& names) override {
        listed.push_back(path);
        auto it = dirs.find(path);
        if (it == dirs.end()) return false;
        for (const std::string& n : it->second) names.emplace_back(n.c_str());
        return true;
    }
    bool isDirectory(const char* path) override {
        tested.push_back(path);
        return directories.count(path) != 0;
    }
    RcString installDirectory() override { return "C:\\Program Files\\Corvane"; }
    RcString versionText() override { return "4.2.1"; }
    int windowsVersion() override { return version; }
    int cpuArchitecture() override { return cpu; }
    RcString dnsDomain() override {
        ++domainQueries;
        return domain.c_str();
    }
    int64_t currentTime() override { return 1765540000; }
    bool machineCertificates(std::vector<HostCertificate>& out) override {
        if (storeFails) return false;
        out = certificates;
        return true;
    }
};
