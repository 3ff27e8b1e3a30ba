// Records and a call-recording serializer shared by the record tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/records/ParamSerializer.h"

// A keyed list element.
struct TestItem : ParamLoader {
    CV_RECORD(TestItem)
    RcString name;
    int32_t value = 0;
};

// One field of every type, plus a row of an unknown type code.
struct AllTypes : ParamLoader {
    CV_RECORD(AllTypes)
    int32_t number = 0;
    bool flag = false;
    uint32_t address = 0;
    RcString text;
    RcString key;
    RcString secret;
    ParamList<TestItem> items;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
};

// An AllTypes with every field set: 10.0.0.1, one item "a", MAC 01:02:03:AB:05:FF.
inline void fillAllTypes(AllTypes& r) {
    r.number = -7;
    r.flag = true;
    r.address = 0x0100000a;
    r.text = "t";
    r.key = "k";
    r.secret = "pw";
    TestItem* a = r.items.add();
    a->name = "a";
    a->value = 1;
    const uint8_t mac[6] = {1, 2, 3, 0xab, 5, 0xff};
    for (int i = 0; i < 6; ++i) r.mac[i] = mac[i];
}

// A record without key, used as an unkeyed list element.
struct Unkeyed : ParamLoader {
    CV_RECORD(Unkeyed)
    int32_t value = 0;
};

struct UnkeyedHolder : ParamLoader {
    CV_RECORD(UnkeyedHolder)
    ParamList<Unkeyed> entries;
};

// A base record with its own table, and a record derived from it.
struct BaseRecord : ParamLoader {
    CV_RECORD(BaseRecord)
    int32_t first = 0;
    RcString label;
};

struct DerivedRecord : BaseRecord {
    CV_RECORD(DerivedRecord)
    int32_t own = 0;
    RcString label2;
};

// Lists inside list elements.
struct Middle : ParamLoader {
    CV_RECORD(Middle)
    RcString name;
    ParamList<TestItem> items;
};

struct DerivedMiddle : RepliBase {
    CV_RECORD(DerivedMiddle)
    RcString name;
    ParamList<Middle> children;
};

struct Outer : ParamLoader {
    CV_RECORD(Outer)
    ParamList<DerivedMiddle> groups;
};

// A record type that nests itself.
struct TreeNode : ParamLoader {
    CV_RECORD(TreeNode)
    RcString name;
    ParamList<TreeNode> children;
};

// Records every call as text; can be told to fail one call and to ask for safe item names.
class RecordingSerializer : public ParamSerializer {
public:
    std::vector<std::string> calls;
    std::string failOn;        // a call text that returns false
    bool safeNames = false;

    bool load(ParamLoader&) override { return false; }
    bool beginObject(const char* tag) override { return note("beginObject " + std::string(tag)); }
    bool endObject(const char* tag) override { return note("endObject " + std::string(tag)); }
    bool beginList(const char* name) override { return note("beginList " + std::string(name)); }
    bool endList(const char* name) override { return note("endList " + std::string(name)); }
    bool writeInt(const char* name, int32_t v) override {
        return note("writeInt " + std::string(name) + "=" + std::to_string(v));
    }
    bool writeBool(const char* name, bool v) override {
        return note("writeBool " + std::string(name) + "=" + (v ? "1" : "0"));
    }
    bool writeString(const char* name, const RcString& t) override {
        return note("writeString " + std::string(name) + "=" + t.c_str());
    }
    bool writeIp(const char* name, uint32_t a) override {
        return note("writeIp " + std::string(name) + "=" + std::to_string(a));
    }
    bool writeMac(const char* name, const uint8_t* b) override {
        std::string s = "writeMac " + std::string(name) + "=";
        for (int i = 0; i < 6; ++i) s += std::to_string(b[i]) + (i < 5 ? "," : "");
        return note(s);
    }
    bool beginListItem(const char* tag, const RcString& name) override {
        return note("beginListItem " + std::string(tag) + " " + name.c_str());
    }
    bool endListItem(const char* tag) override { return note("endListItem " + std::string(tag)); }
    void protectSecret(RcString& t) override {
        calls.push_back(std::string("protectSecret ") + t.c_str());
        t = (RcString("P(") + t) + ")";
    }
    void revealSecret(RcString&) override {}
    void setMode() override { calls.push_back("setMode"); }
    void beginStaged() override { calls.push_back("beginStaged"); }
    bool endStaged(int mode) override {
        calls.push_back("endStaged " + std::to_string(mode));
        return true;
    }
    bool needsSafeItemNames() const override { return safeNames; }

private:
    bool note(const std::string& c) {
        calls.push_back(c);
        return c != failOn;
    }
};
