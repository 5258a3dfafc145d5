// The DBC reader: a complete database read back, the default rules, the sections it
// skips, and one table of bad inputs with the exact message each must give.
#include <gtest/gtest.h>

#include <string>

#include "sim/database/dbc_reader.h"
#include "sim/database/input_error.h"

namespace kavrel::database {
namespace {

const std::string kData = KAVREL_TOOLS_TEST_DATA;

double Number(const NetworkDatabase& db, const char* node, const char* attribute) {
    const AttributeValue* value = db.FindNodeAttribute(node, attribute);
    EXPECT_NE(value, nullptr) << node << "." << attribute;
    return value != nullptr ? value->number : -1;
}

TEST(DbcReader, ReadsTheTestDatabaseCompletely) {
    NetworkDatabase db = ReadDatabaseFile(kData + "/body_test.dbc");

    EXPECT_EQ(db.name, "BodyCAN");  // from DBName, not the file name
    EXPECT_EQ(db.nodes, (std::vector<std::string>{"Gateway", "Door", "Seat"}));
    EXPECT_TRUE(db.warnings.empty());

    // Network attributes: given values and defaults; an attribute without value or
    // default is absent.
    ASSERT_NE(db.FindNetworkAttribute("NmAsrBaseAddress"), nullptr);
    EXPECT_EQ(db.FindNetworkAttribute("NmAsrBaseAddress")->number, 1024);
    EXPECT_EQ(db.FindNetworkAttribute("NmAsrMessageCount")->number, 32);
    EXPECT_EQ(db.FindNetworkAttribute("NmAsrCanMsgCycleTime")->number, 640);
    EXPECT_EQ(db.FindNetworkAttribute("Baudrate")->number, 250000);
    EXPECT_EQ(db.FindNetworkAttribute("NmAsrTimeoutTime"), nullptr);  // never defined

    // Node attributes: own value, else the default; ENUM by label or index.
    EXPECT_EQ(Number(db, "Gateway", "NmAsrNodeIdentifier"), 0);
    EXPECT_EQ(Number(db, "Door", "NmAsrNodeIdentifier"), 5);
    EXPECT_EQ(Number(db, "Seat", "NmAsrNodeIdentifier"), 17);
    EXPECT_EQ(Number(db, "Door", "NmAsrCanMsgCycleOffset"), 100);
    EXPECT_EQ(Number(db, "Seat", "NmAsrCanMsgCycleOffset"), 0);
    EXPECT_EQ(Number(db, "Gateway", "NmType"), 1);
    EXPECT_EQ(db.FindNodeAttribute("Gateway", "NmType")->text, "NmAutosar");
    EXPECT_EQ(Number(db, "Door", "NmType"), 2);
    EXPECT_EQ(Number(db, "Seat", "NmType"), 2);
    const AttributeValue* modules = db.FindNodeAttribute("Seat", "NodeLayerModules");
    ASSERT_NE(modules, nullptr);
    EXPECT_EQ(modules->type, AttributeType::String);
    EXPECT_EQ(modules->text, "Kavrel.dll");
    EXPECT_EQ(db.FindNodeAttribute("Seat", "NoSuchAttribute"), nullptr);
    EXPECT_EQ(db.FindNodeAttribute("NoSuchNode", "NmType"), nullptr);

    const AttributeDefinition* type = db.FindDefinition("NmType");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->object, AttributeObject::Node);
    EXPECT_EQ(type->type, AttributeType::Enum);
    EXPECT_EQ(type->enumValues, (std::vector<std::string>{"None", "NmAutosar", "NmDirect"}));
    const AttributeDefinition* base = db.FindDefinition("NmAsrBaseAddress");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->type, AttributeType::Hex);
    EXPECT_EQ(base->maximum, 2047);
    EXPECT_EQ(db.FindDefinition("GenSigTimeoutTime"), nullptr);  // relation attribute skipped

    // Messages: the pseudo-message of unassigned signals is not one; bit 31 marks
    // extended identifiers; a sender outside BU_ is no sender.
    ASSERT_EQ(db.messages.size(), 3u);
    const Message& nm = db.messages[0];
    EXPECT_EQ(nm.id, 0x400u);
    EXPECT_FALSE(nm.extended);
    EXPECT_EQ(nm.name, "NM_Gateway");
    EXPECT_EQ(nm.dlc, 8u);
    EXPECT_EQ(nm.sender, "Gateway");
    ASSERT_EQ(nm.signals.size(), 2u);
    EXPECT_EQ(nm.signals[1].name, "Cbv");
    EXPECT_EQ(nm.signals[1].startBit, 8u);
    EXPECT_EQ(nm.signals[0].receivers, (std::vector<std::string>{"Door", "Seat"}));
    EXPECT_EQ(nm.attributes.at("GenMsgCycleTime").number, 100);  // default

    const Message* diag = db.FindMessage(0x18DAF110, true);
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(diag->sender, "Door");
    ASSERT_EQ(diag->signals.size(), 1u);
    const Signal& temp = diag->signals[0];
    EXPECT_EQ(temp.multiplexIndicator, "M");
    EXPECT_FALSE(temp.littleEndian);
    EXPECT_TRUE(temp.isSigned);
    EXPECT_EQ(temp.factor, 0.5);
    EXPECT_EQ(temp.offset, -40);
    EXPECT_EQ(temp.minimum, -40);
    EXPECT_EQ(temp.maximum, 87.5);
    EXPECT_EQ(temp.unit, "degC");
    EXPECT_EQ(temp.receivers, std::vector<std::string>{"Nobody"});  // kept as written
    EXPECT_EQ(db.FindMessage(0x18DAF110, false), nullptr);

    const Message* app = db.FindMessage(0x123, false);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->dlc, 2u);
    EXPECT_EQ(app->attributes.at("GenMsgCycleTime").number, 20);

    ASSERT_EQ(db.otherAttributeValues.size(), 1u);
    EXPECT_EQ(db.otherAttributeValues[0].objectName, "NodeId");
    EXPECT_EQ(db.otherAttributeValues[0].messageId, 0x400u);
    EXPECT_EQ(db.otherAttributeValues[0].value.number, 3.5);
}

TEST(DbcReader, NamesTheDatabaseAfterTheFileWithoutDbName) {
    NetworkDatabase db = ReadDatabase("BU_: A\n", "some/dir/chassis.dbc");
    EXPECT_EQ(db.name, "chassis");
    EXPECT_EQ(db.source, "some/dir/chassis.dbc");
}

TEST(DbcReader, SectionOrderDoesNotMatter) {
    // Values before definitions and the node list last still resolve.
    NetworkDatabase db = ReadDatabase(
        "BA_ \"Id\" BU_ B 7;\nBA_DEF_DEF_ \"Id\" 3;\nBA_DEF_ BU_ \"Id\" INT 0 9;\nBU_: A B\n",
        "t.dbc");
    EXPECT_EQ(db.FindNodeAttribute("A", "Id")->number, 3);
    EXPECT_EQ(db.FindNodeAttribute("B", "Id")->number, 7);
}

TEST(DbcReader, SkipsUnknownSectionsWithAndWithoutSemicolon) {
    NetworkDatabase db = ReadDatabase(
        "VERSION \"\"\nNS_ :\n  CM_\n  BA_\nBS_: 500 : 1,2\nFUTURE_SECTION_ 1 2 3\n"
        "CAT_DEF_ 1 x 2;\nBU_: A\nSG_MUL_VAL_ 1 s m 0-1;\nEV_ v: 0 [0|1] \"\" 0 1 "
        "DUMMY_NODE0 Nobody;\nCM_ \"a\nBU_: Z\n;\";\n",
        "t.dbc");
    EXPECT_EQ(db.nodes, std::vector<std::string>{"A"});
}

TEST(DbcReader, AnEmptyEnumDefaultMeansNoDefault) {
    NetworkDatabase db = ReadDatabase(
        "BU_: A\nBA_DEF_ BU_ \"E\" ENUM \"x\",\"y\";\nBA_DEF_DEF_ \"E\" \"\";\n", "t.dbc");
    EXPECT_EQ(db.FindNodeAttribute("A", "E"), nullptr);
    ASSERT_EQ(db.warnings.size(), 1u);
    EXPECT_EQ(db.warnings[0], "t.dbc:3: empty default for ENUM attribute 'E' ignored");
}

TEST(DbcReader, ASenderOutsideTheNodeListMeansNoSender) {
    NetworkDatabase db = ReadDatabase("BU_: A\nBO_ 5 M: 8 Nobody\n", "t.dbc");
    ASSERT_EQ(db.messages.size(), 1u);
    EXPECT_EQ(db.messages[0].sender, "");
    ASSERT_EQ(db.warnings.size(), 1u);
    EXPECT_EQ(db.warnings[0],
              "t.dbc:2: message 'M' is sent by 'Nobody', which is not a node in BU_; taken as "
              "sent by no node");
}

TEST(DbcReader, MissingFileIsOneClearError) {
    try {
        ReadDatabaseFile(kData + "/missing.dbc");
        FAIL() << "no error";
    } catch (const InputError& error) {
        EXPECT_EQ(error.line(), 0);
        EXPECT_EQ(std::string(error.what()),
                  kData + "/missing.dbc: cannot open file: No such file or directory");
    }
}

struct BadDbc {
    const char* text;
    const char* message;  // what() of the error, with the display name t.dbc
};

class DbcErrors : public testing::TestWithParam<BadDbc> {};

TEST_P(DbcErrors, NameFileLineAndWhatWasExpected) {
    try {
        ReadDatabase(GetParam().text, "t.dbc");
        FAIL() << "no error for: " << GetParam().text;
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbcErrors,
    testing::Values(
        BadDbc{"BA_DEF_ \"X\" INT 0 1;\nBA_ \"X\" 5\n",
               "t.dbc:2: expected ';' after attribute value, found end of file"},
        BadDbc{"BA_DEF_ \"X\" INT 0 1\nBU_: A\n",
               "t.dbc:2: expected ';' after attribute definition, found 'BU_'"},
        BadDbc{"BA_DEF_ \"X\" LONG 0 1;\n",
               "t.dbc:1: unknown attribute type 'LONG' (expected INT, HEX, FLOAT, STRING or "
               "ENUM)"},
        BadDbc{"BA_DEF_ X INT 0 1;\n",
               "t.dbc:1: expected the attribute name as a quoted string, found 'X'"},
        BadDbc{"CM_ \"open\n\ncomment;\n", "t.dbc:1: unterminated string (missing '\"')"},
        BadDbc{"BU_: A\nBU_: B\n}\n", "t.dbc:3: unexpected character '}'"},
        BadDbc{"BU_: A\nBO_ 1 M: 1 A\n42\n",
               "t.dbc:3: expected a section keyword (BU_, BO_, BA_DEF_, BA_, ...), found '42'"},
        BadDbc{"BU_ A B\n", "t.dbc:1: expected ':' after BU_, found 'A'"},
        BadDbc{"BU_: A B A\n", "t.dbc:1: node 'A' listed twice in BU_ (first at line 1)"},
        BadDbc{"BU_: A\nBO_ 100 M 8 A\n",
               "t.dbc:2: expected ':' after the message name, found '8'"},
        BadDbc{"BU_: A\nBO_ x M: 8 A\n",
               "t.dbc:2: expected a message identifier after BO_, found 'x'"},
        BadDbc{"BU_: A\nBO_ 100 M: 65 A\n", "t.dbc:2: message 'M' length 65 above 64 bytes"},
        BadDbc{"BU_: A\nBO_ 2048 M: 8 A\n",
               "t.dbc:2: message 'M' identifier 2048 above 0x7FF (set bit 31 for an extended "
               "identifier)"},
        BadDbc{"BU_: A\nBO_ 2684354560 M: 8 A\n",
               "t.dbc:2: message 'M' identifier 2684354560 above the 29-bit range"},
        BadDbc{"BU_: A\nBO_ 5 M: 8 A\nBO_ 5 N: 8 A\n",
               "t.dbc:3: message identifier 0x5 of 'N' already used by 'M' (line 2)"},
        BadDbc{"BU_: A\nSG_ S : 0|8@1+ (1,0) [0|1] \"\" A\n",
               "t.dbc:2: SG_ outside of a message (expected after BO_)"},
        BadDbc{"BU_: A\nBO_ 5 M: 8 A\n SG_ S : 0|8@2+ (1,0) [0|1] \"\" A\n",
               "t.dbc:3: byte order must be 0 or 1"},
        BadDbc{"BU_: A\nBO_ 5 M: 8 A\n SG_ S : 0|8@1+ (1 0) [0|1] \"\" A\n",
               "t.dbc:3: expected ',' between factor and offset, found '0'"},
        BadDbc{"BU_: A\nBO_ 5 M: 8 A\n SG_ S : 0|8@1 (1,0) [0|1] \"\" A\n",
               "t.dbc:3: expected '+' or '-' after the byte order, found '('"},
        BadDbc{"BA_ \"Nope\" 1;\n", "t.dbc:1: value for undefined attribute 'Nope' (no BA_DEF_)"},
        BadDbc{"BA_DEF_DEF_ \"Nope\" 1;\n",
               "t.dbc:1: default for undefined attribute 'Nope' (no BA_DEF_)"},
        BadDbc{"BA_DEF_ \"X\" INT 0 9;\nBA_DEF_ BU_ \"X\" INT 0 9;\n",
               "t.dbc:2: attribute 'X' defined twice (first at line 1)"},
        BadDbc{"BA_DEF_ \"X\" INT 0 9;\nBA_DEF_DEF_ \"X\" 1;\nBA_DEF_DEF_ \"X\" 2;\n",
               "t.dbc:3: second default for attribute 'X' (first at line 2)"},
        BadDbc{"BU_: A\nBA_DEF_ BU_ \"Id\" INT 0 9;\nBA_ \"Id\" 3;\n",
               "t.dbc:3: attribute 'Id' is defined for nodes (BU_) (line 2), not for the "
               "network"},
        BadDbc{"BU_: A\nBA_DEF_ BU_ \"Id\" INT 0 9;\nBA_ \"Id\" BU_ Z 3;\n",
               "t.dbc:3: attribute 'Id' given for node 'Z', which is not listed in BU_"},
        BadDbc{"BA_DEF_ BO_ \"C\" INT 0 9;\nBA_ \"C\" BO_ 7 3;\n",
               "t.dbc:2: attribute 'C' given for message 7, which is not defined by a BO_"},
        BadDbc{"BA_DEF_ \"X\" INT 0 9;\nBA_ \"X\" 2.5;\n",
               "t.dbc:2: expected an integer value for INT attribute 'X', found '2.5'"},
        BadDbc{"BA_DEF_ \"X\" FLOAT 0 9;\nBA_ \"X\" \"fast\";\n",
               "t.dbc:2: expected a number for FLOAT attribute 'X', found 'fast'"},
        BadDbc{"BA_DEF_ \"E\" ENUM \"a\",\"b\";\nBA_ \"E\" \"c\";\n",
               "t.dbc:2: value 'c' is not one of the 2 values of ENUM attribute 'E'"},
        BadDbc{"BA_DEF_ \"E\" ENUM \"a\",\"b\";\nBA_ \"E\" 2;\n",
               "t.dbc:2: value '2' is not one of the 2 values of ENUM attribute 'E'"},
        BadDbc{"BA_DEF_ \"X\" INT 0 9;\nBA_ \"X\" BU_;\n",
               "t.dbc:2: expected a node name after BU_, found ';'"},
        BadDbc{"BA_DEF_ \"X\" FLOAT 0 1e999;\n", "t.dbc:1: number out of range '1e999'"},
        BadDbc{"BU_: A\nBO_ 5 M: 8x A\n", "t.dbc:2: malformed number '8x'"}));

}  // namespace
}  // namespace kavrel::database
