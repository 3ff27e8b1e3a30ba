// StringSerializer: the XML_V1 record text of the control protocol and the tunnel's
// control messages. A writer appends to its output; a reader parses one record per load()
// from its read position, so several records can be read from one text in sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records/ParamSerializer.h"
#include "core/text/RcString.h"

class StringSerializer : public ParamSerializer {
public:
    // How values are accepted when reading.
    enum class ReadRules {
        kService,  // "integer" and "boolean" elements interchangeable; lenient numbers
        kTray,     // exact element types; booleans only true/false; whole-text integers
    };

    // Item kinds of the reader.
    enum ItemKind : int32_t { kValue = 0, kListStart = 1, kListEnd = 2, kOtherTag = 3 };

    // A writer.
    StringSerializer();
    // A reader over `input` (the text is kept alive by the serializer).
    explicit StringSerializer(const RcString& input, ReadRules rules = ReadRules::kService);
    // A reader over `length` bytes at `data`, which need not end in a NUL and must outlive
    // the serializer (nothing is copied).
    StringSerializer(const char* data, size_t length, ReadRules rules = ReadRules::kService);

    void setReadRules(ReadRules rules) { rules_ = rules; }
    ReadRules readRules() const { return rules_; }

    const RcString& output() const { return output_; }
    RcString takeOutput();
    // 1-based index of the next input character.
    int32_t readPosition() const { return static_cast<int32_t>(pos_ + 1); }

    // Convenience: the whole text of one record (with its tag).
    static RcString toText(ParamLoader& record);

    bool load(ParamLoader& record) override;
    bool beginObject(const char* tag) override;
    bool endObject(const char* tag) override;
    bool beginList(const char* name) override;
    bool endList(const char* name) override;
    bool writeInt(const char* name, int32_t value) override;
    bool writeBool(const char* name, bool value) override;
    bool writeString(const char* name, const RcString& text) override;
    bool writeIp(const char* name, uint32_t address) override;
    bool writeMac(const char* name, const uint8_t* bytes) override;
    bool beginListItem(const char* tag, const RcString& name) override;
    bool endListItem(const char* tag) override;
    void protectSecret(RcString&) override {}
    void revealSecret(RcString&) override {}

private:
    struct Tag;
    bool readTag(Tag& tag);
    bool readValueText();
    bool readItem();
    bool loadRecord(ParamLoader& record, int depth);
    bool acceptValue(ParamLoader& record);
    void skipBlanks();

    // Reader state.
    RcString inputHolder_;
    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;  // 0-based
    bool pushedBack_ = false;
    int32_t itemKind_ = kOtherTag;
    RcString itemName_;
    RcString itemValue_;
    int32_t valueType_ = 0;
    ReadRules rules_ = ReadRules::kService;

    // Writer state.
    RcString output_;
};
