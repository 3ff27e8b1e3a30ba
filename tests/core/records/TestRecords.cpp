/*
 * Defines the tag string and field table of each record that the header declares, each table built
 * by makeFieldTable from a static array of rows. A row binds a field kind, a member pointer and
 * the name the field is stored under. DerivedRecord and DerivedMiddle also pass a second table,
 * their base's, to makeFieldTable. AllTypes ends with a row that is bound to no member, and
 * TreeNode's table lists a TreeNode list. These tables are the only per-type data the record tests
 * give the loader and serializer.
 */
#include "TestRecords.h"

const char* const TestItem::kTag = "TEST_ITEM";
// NAME is TestItem's key row, which makes it the keyed list element; Unkeyed below has no key row
// at all.
static const FieldDesc kTestItemRows[] = {
    cvField<kFieldKey, &TestItem::name>("NAME"),
    cvField<kFieldInt, &TestItem::value>("VALUE"),
};
const FieldTable TestItem::kFieldTable = makeFieldTable(kTestItemRows);

const char* const AllTypes::kTag = "ALL_TYPES";
// One row of each field kind in turn, so a single AllTypes record drives every write and read
// path.
static const FieldDesc kAllTypesRows[] = {
    cvField<kFieldInt, &AllTypes::number>("NUMBER"),
    cvField<kFieldBool, &AllTypes::flag>("FLAG"),
    cvField<kFieldIp, &AllTypes::address>("ADDRESS"),
    cvField<kFieldString, &AllTypes::text>("TEXT"),
    cvField<kFieldKey, &AllTypes::key>("KEY"),
    cvField<kFieldSecret, &AllTypes::secret>("SECRET"),
    cvField<kFieldList, &AllTypes::items>("ITEMS"),
    cvField<kFieldMac, &AllTypes::mac>("MAC"),
    cvSkippedField("FUTURE", 9),
};
const FieldTable AllTypes::kFieldTable = makeFieldTable(kAllTypesRows);

const char* const Unkeyed::kTag = "UNKEYED";
static const FieldDesc kUnkeyedRows[] = {
    cvField<kFieldInt, &Unkeyed::value>("VALUE"),
};
const FieldTable Unkeyed::kFieldTable = makeFieldTable(kUnkeyedRows);

const char* const UnkeyedHolder::kTag = "UNKEYED_HOLDER";
static const FieldDesc kUnkeyedHolderRows[] = {
    cvField<kFieldList, &UnkeyedHolder::entries>("ENTRIES"),
};
const FieldTable UnkeyedHolder::kFieldTable = makeFieldTable(kUnkeyedHolderRows);

const char* const BaseRecord::kTag = "BASE_RECORD";
static const FieldDesc kBaseRows[] = {
    cvField<kFieldInt, &BaseRecord::first>("FIRST"),
    cvField<kFieldString, &BaseRecord::label>("LABEL"),
};
const FieldTable BaseRecord::kFieldTable = makeFieldTable(kBaseRows);

const char* const DerivedRecord::kTag = "DERIVED_RECORD";
// Both this table and BaseRecord's have a row named LABEL, bound to different members, so the
// tests can see which of the two is used.
static const FieldDesc kDerivedRows[] = {
    cvField<kFieldInt, &DerivedRecord::own>("OWN"),
    cvField<kFieldString, &DerivedRecord::label2>("LABEL"),  // shadows the base's LABEL
};
const FieldTable DerivedRecord::kFieldTable = makeFieldTable(kDerivedRows, &BaseRecord::kFieldTable);

const char* const Middle::kTag = "MIDDLE";
static const FieldDesc kMiddleRows[] = {
    cvField<kFieldKey, &Middle::name>("NAME"),
    cvField<kFieldList, &Middle::items>("ITEMS"),
};
const FieldTable Middle::kFieldTable = makeFieldTable(kMiddleRows);

const char* const DerivedMiddle::kTag = "DERIVED_MIDDLE";
static const FieldDesc kDerivedMiddleRows[] = {
    cvField<kFieldKey, &DerivedMiddle::name>("NAME"),
    cvField<kFieldList, &DerivedMiddle::children>("CHILDREN"),
};
// DerivedMiddle derives from RepliBase, not ParamLoader, so its table is chained to RepliBase's
// table rather than to one defined here.
const FieldTable DerivedMiddle::kFieldTable =
    makeFieldTable(kDerivedMiddleRows, &RepliBase::kFieldTable);

const char* const Outer::kTag = "OUTER";
// Outer holds DerivedMiddle items, which hold Middle items, which hold TestItem items: three
// levels of lists inside list elements.
static const FieldDesc kOuterRows[] = {
    cvField<kFieldList, &Outer::groups>("GROUPS"),
};
const FieldTable Outer::kFieldTable = makeFieldTable(kOuterRows);

const char* const TreeNode::kTag = "TREE_NODE";
// The CHILDREN row refers to TreeNode's own list type, so nesting depth is limited only by the
// data.
static const FieldDesc kTreeNodeRows[] = {
    cvField<kFieldKey, &TreeNode::name>("NAME"),
    cvField<kFieldList, &TreeNode::children>("CHILDREN"),
};
const FieldTable TreeNode::kFieldTable = makeFieldTable(kTreeNodeRows);
