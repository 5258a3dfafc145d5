// The DBC reader: a complete database read back, the default rules, the sections it
// skips, and one table of bad inputs with the exact message each must give.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/input_error.h"
#include "sim/database/dbc_reader.h"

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

// Constructs of real-world files that nothing in the simulation uses: each is one
// warning naming the file and the line of its first occurrence, and the rest of the file
// is read (the tail below).
struct LenientDbc {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;
};

void PrintTo(const LenientDbc& c, std::ostream* out) {
    *out << c.name;
}

const std::string kTail =
    "BU_: Tail\nBO_ 1 Rest: 1 Tail\nBA_DEF_ \"NmAsrMessageCount\" INT 1 512;\n"
    "BA_ \"NmAsrMessageCount\" 7;\n";

class DbcLenient : public testing::TestWithParam<LenientDbc> {};

TEST_P(DbcLenient, WarnsOncePerKindWithFileAndLineAndReadsTheRest) {
    const NetworkDatabase db = ReadDatabase(GetParam().text + kTail, "t.dbc");
    EXPECT_EQ(db.warnings, GetParam().warnings);
    const Message* rest = db.FindMessage(1, false);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->name, "Rest");
    EXPECT_EQ(rest->sender, "Tail");
    ASSERT_NE(db.FindNetworkAttribute("NmAsrMessageCount"), nullptr);
    EXPECT_EQ(db.FindNetworkAttribute("NmAsrMessageCount")->number, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbcLenient,
    testing::Values(
        LenientDbc{"DuplicateNode",
                   "BU_: A B A\nBU_: B\n",
                   {"t.dbc:1: node 'A' listed twice in BU_ (first at line 1); taken once "
                    "(first of 2)"}},
        LenientDbc{"CommentLines",
                   "// written by a generator\nBU_: A\n   // indented too\n",
                   {"t.dbc:1: line beginning with '//' skipped as a comment (first of 2)"}},
        LenientDbc{"NamesBeginningWithADigit",
                   "BU_: A 2ndNode\nBO_ 5 1stMessage: 8 2ndNode\n"
                   " SG_ 3rd : 0|8@1+ (1,0) [0|1] \"\" A\n",
                   {"t.dbc:1: name '2ndNode' begins with a digit; taken as a name (first of 4)"}},
        LenientDbc{"ValueWithoutDefinition",
                   "BU_: A\nBA_ \"GenNodeFlags\" BU_ A 3;\nBA_DEF_DEF_ \"Other\" 1;\n",
                   {"t.dbc:2: value for undefined attribute 'GenNodeFlags' (no BA_DEF_) ignored "
                    "(first of 2)"}},
        LenientDbc{"ContainerOfUnassignedSignals",
                   "BU_: A\nBO_ 1073741824 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
                   " SG_ Orphan : 0|1@1+ (1,0) [0|1] \"\" A\n"
                   "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n"
                   "BA_ \"GenMsgCycleTime\" BO_ 1073741824 10;\n",
                   {"t.dbc:2: message 'VECTOR__INDEPENDENT_SIG_MSG' skipped: identifier 1073741824 "
                    "above 0x7FF without the extended bit (bit 31); it is no CAN frame"}},
        LenientDbc{"ByteOrder",
                   "BU_: A\nBO_ 5 M: 8 A\n SG_ S : 0|8@2+ (1,0) [0|1] \"\" A\n"
                   " SG_ T : 8|8@1+ (1,0) [0|1] \"\" A\n",
                   {"t.dbc:3: signal 'S' skipped: byte order 2 (expected 0 or 1)"}},
        LenientDbc{"SignalNumberTooLarge",
                   "BU_: A\nBO_ 5 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|1e999] \"\" A\n",
                   {"t.dbc:3: signal 'S' skipped: a number that does not fit a double"}},
        LenientDbc{"AttributeLimitTooLarge",
                   "BA_DEF_ SG_ \"GenSigStartValue\" FLOAT -1e999 1e308;\n",
                   {"t.dbc:1: attribute 'GenSigStartValue': a limit that does not fit a double; "
                    "that side is left open"}},
        LenientDbc{"BoolType",
                   "BU_: A\nBO_ 5 M: 8 A\nBA_DEF_ BO_ \"GenMsgIsFd\" BOOL;\n"
                   "BA_DEF_DEF_ \"GenMsgIsFd\" 0;\nBA_ \"GenMsgIsFd\" BO_ 5 1;\n",
                   {"t.dbc:3: attribute 'GenMsgIsFd' of type BOOL ignored with its defaults and "
                    "values (not a DBC type)"}},
        LenientDbc{"TwoMessagesWithOneIdentifier",
                   "BU_: A\nBO_ 5 First: 8 A\nBO_ 5 Second: 4 A\n",
                   {"t.dbc:3: message 'Second' skipped: identifier 0x5 already used by 'First' "
                    "(line 2)"}},
        LenientDbc{"ValuesThatDoNotFitAnUnusedDefinition",
                   "BU_: A\nBA_DEF_ \"X\" INT 0 9;\nBA_ \"X\" 2.5;\n"
                   "BA_DEF_ \"E\" ENUM \"a\",\"b\";\nBA_ \"E\" \"c\";\nBA_ \"X\" BU_ A 1;\n",
                   {"t.dbc:3: expected an integer value for INT attribute 'X', found '2.5'; "
                    "ignored (first of 3)"}},
        LenientDbc{"EmptyEnumDefault",
                   "BU_: A\nBA_DEF_ BU_ \"E\" ENUM \"x\",\"y\";\nBA_DEF_DEF_ \"E\" \"\";\n",
                   {"t.dbc:3: empty default for ENUM attribute 'E' ignored"}},
        LenientDbc{"SenderOutsideTheNodeList",
                   "BU_: A\nBO_ 5 M: 8 Nobody\nBO_ 6 N: 8 Vector__XXX\n",
                   {"t.dbc:2: message 'M' is sent by 'Nobody', which is not a node in BU_; taken "
                    "as sent by no node (first of 2)"}},
        LenientDbc{"SeveralKindsInLineOrder",
                   "BU_: A\nBO_ 5 M: 8 A\n SG_ S : 0|8@3+ (1,0) [0|1] \"\" A\n// late comment\n",
                   {"t.dbc:3: signal 'S' skipped: byte order 3 (expected 0 or 1)",
                    "t.dbc:4: line beginning with '//' skipped as a comment"}},
        // Comments of every style: after a statement, '#', and '/* */' across lines; one
        // left open is skipped to the end of its line.
        LenientDbc{"Comments",
                   "BU_: A # the nodes\nBO_ 2 M: 8 A /* a block\ncomment */ // and more\n"
                   "/* open\n",
                   {"t.dbc:1: comment skipped ('//' after a statement, '#' or '/* */') (first of "
                    "3)",
                    "t.dbc:3: line beginning with '//' skipped as a comment",
                    "t.dbc:4: statement skipped: comment '/*' without '*/'"}},
        // A quote missing in a comment: the statements after it are read as written.
        LenientDbc{"BrokenQuote",
                   "BU_: A\nCM_ BO_ 2 \"5\" screen\";\nBO_ 2 M: 8 A\nCM_ BO_ 2 \"ok\";\n",
                   {"t.dbc:2: CM_ statement skipped: unterminated string (missing '\"')"}},
        LenientDbc{"StringOpenToTheEnd",
                   "CM_ \"open\n\ncomment;\n",
                   {"t.dbc:1: CM_ statement skipped: unterminated string (missing '\"')"}},
        LenientDbc{"NumbersAsNames",
                   "BU_: 12 A\nBO_ 2 M: 8 12\n",
                   {"t.dbc:1: name '12' is a number; taken as a name (first of 2)"}},
        LenientDbc{"AbbreviatedAndUnknownTypes",
                   "BA_DEF_ BO_ \"GenMsgSendType\" ENU \"Cyclic\",\"None\";\n"
                   "BA_DEF_ BU_ \"NodeLabel\" STR;\nBA_DEF_ \"X\" LONG 0 1;\n"
                   "BA_ \"GenMsgSendType\" BO_ 1 0;\n",
                   {"t.dbc:1: attribute 'GenMsgSendType' of type ENU ignored with its defaults "
                    "and values (not a DBC type) (first of 3)"}},
        LenientDbc{"DefinedTwice",
                   "BA_DEF_ \"X\" INT 0 9;\nBA_DEF_ BU_ \"X\" INT 0 9;\nBA_DEF_DEF_ \"X\" 1;\n"
                   "BA_DEF_DEF_ \"X\" 2;\n",
                   {"t.dbc:2: attribute 'X' defined twice (first at line 1); the second ignored "
                    "(first of 2)"}},
        // Statements that cannot be read: one warning per keyword, the rest of the file
        // read from the next statement on.
        LenientDbc{"UnreadableAttributeStatements",
                   "BA_DEF_ \"X\" INT 0 1\nBA_DEF_ Y INT 0 1;\nBA_ \"X\" 5\nBA_ \"X\" BU_;\n"
                   "BA_DEF_DEF_ \"X\" ;\n",
                   {"t.dbc:1: BA_DEF_ statement skipped: expected ';' after attribute definition, "
                    "found 'BA_DEF_' (first of 2)",
                    "t.dbc:3: BA_ statement skipped: expected ';' after attribute value, found "
                    "'BA_' (first of 2)",
                    "t.dbc:5: BA_DEF_DEF_ statement skipped: expected an attribute value (a "
                    "number or a quoted string), found ';'"}},
        LenientDbc{"UnreadableMessagesAndSignals",
                   "BU_: A\nBO_ 100 M 8 A\n SG_ Lost : 0|8@1+ (1,0) [0|1] \"\" A\n"
                   "BO_ x N: 8 A\nBO_ 101 O: 65 A\nBO_ 5 P: 8x A\nBO_ 6 Q: 8 A\n"
                   " SG_ S : 0|8@1+ (1 0) [0|1] \"\" A\n SG_ T : 0|8@1 (1,0) [0|1] \"\" A\n"
                   " SG_ U : 0|8@1+ (1.5e3x,0) [0|1] \"\" A\n SG_ V : 0|8@1+ (1,0) [0|1] \"\" A\n"
                   "42\n",
                   {"t.dbc:2: BO_ statement skipped: expected ':' after the message name, found "
                    "'8' (first of 4)",
                    "t.dbc:8: SG_ statement skipped: expected ',' between factor and offset, "
                    "found '0' (first of 3)",
                    "t.dbc:12: statement skipped: expected a section keyword (BU_, BO_, BA_DEF_, "
                    "BA_, ...), found '42'"}},
        // The cycle time of a message no run sends: a warning here; a run whose node sends
        // the message refuses it (the check before a run).
        LenientDbc{"CycleTimesThatCannotBeTaken",
                   "BU_: A\nBO_ 2 M: 8 A\nBA_DEF_ BO_ \"GenMsgCycleTime\" INT 1 65535;\n"
                   "BA_ \"GenMsgCycleTime\" BO_ 2 0;\nBA_ \"GenMsgCycleTime\" BO_ 7 3;\n"
                   "BA_ \"GenMsgCycleTime\" BO_ 2 1e13;\n",
                   {"t.dbc:4: GenMsgCycleTime 0 is outside its range 1 to 65535 (BA_DEF_ at line "
                    "3); ignored (first of 3)"}}));

TEST(DbcReader, KeepsWhatARunWouldNeedOfAStatementItSkips) {
    const NetworkDatabase db = ReadDatabase(
        "BU_: A\nBO_ 2 M: 8 A\nBO_ 3 N: 65 A\nBO_ 4 O 8 A\nBA_DEF_ BO_ \"GenMsgCycleTime\" "
        "INT 1 65535;\nBA_ \"GenMsgCycleTime\" BO_ 2 oops;\n",
        "t.dbc");
    ASSERT_EQ(db.skippedMessages.size(), 2u);
    EXPECT_TRUE(db.skippedMessages[0].unreadable);
    EXPECT_EQ(db.skippedMessages[0].name, "N");
    EXPECT_EQ(db.skippedMessages[0].sender, "A");
    EXPECT_EQ(db.skippedMessages[0].rawId, 3u);
    EXPECT_EQ(db.skippedMessages[1].sender, "");  // not read: any node may send it
    const Message* m = db.FindMessage(2, false);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->unusable.size(), 1u);
    EXPECT_EQ(m->unusable[0].line, 6);
    EXPECT_EQ(m->unusable[0].why,
              "expected an attribute value (a number or a quoted string), found 'oops'");
    EXPECT_EQ(m->attributes.count("GenMsgCycleTime"), 0u);
}

TEST(DbcReader, KeepsTheFirstOfTwoMessagesWithOneIdentifierAndRecordsTheOther) {
    const NetworkDatabase db = ReadDatabase(
        "BU_: A B\nBO_ 5 First: 8 A\nBO_ 5 Second: 4 B\nBO_ 2147483653 Ext: 8 B\n", "t.dbc");
    ASSERT_EQ(db.messages.size(), 2u);
    EXPECT_EQ(db.FindMessage(5, false)->name, "First");
    EXPECT_EQ(db.FindMessage(5, true)->name, "Ext");  // another identifier: extended
    ASSERT_EQ(db.skippedMessages.size(), 1u);
    EXPECT_EQ(db.skippedMessages[0].name, "Second");
    EXPECT_EQ(db.skippedMessages[0].sender, "B");
    EXPECT_EQ(db.skippedMessages[0].line, 3);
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
        BadDbc{"", "t.dbc: the file is empty (no DBC statements)"},
        BadDbc{"  \n// only a comment\n", "t.dbc: the file is empty (no DBC statements)"},
        // The node list: every run needs it.
        BadDbc{"BU_: A\nBU_: B\n}\n",
               "t.dbc:3: unexpected character '}'; the run needs the node list (BU_)"},
        BadDbc{"BU_ A B\n",
               "t.dbc:1: expected ':' after BU_, found 'A'; the run needs the node list (BU_)"},
        // What the simulation reads stays strict.
        BadDbc{"BA_DEF_ \"NmAsrMessageCount\" INT 1 512;\nBA_ \"NmAsrMessageCount\" 16 x;\n",
               "t.dbc:2: expected ';' after attribute value, found 'x'; the run reads attribute "
               "'NmAsrMessageCount'"},
        BadDbc{"BA_DEF_ \"NmAsrTimeoutTime\" LONG 0 9;\n",
               "t.dbc:1: unknown attribute type 'LONG' (expected INT, HEX, FLOAT, STRING or ENUM); "
               "the run reads attribute 'NmAsrTimeoutTime'"},
        BadDbc{"BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 9 x;\n",
               "t.dbc:1: expected ';' after attribute definition, found 'x'; the run reads "
               "attribute 'GenMsgCycleTime'"},
        BadDbc{"BA_DEF_ \"Baudrate\" INT 0 1000000;\nBA_ \"Baudrate\" ;\n",
               "t.dbc:2: expected an attribute value (a number or a quoted string), found ';'; "
               "the run reads attribute 'Baudrate'"},
        // A BA_ whose attribute cannot be read may give one the run reads.
        BadDbc{"BA_ NmAsrMessageCount 16;\n",
               "t.dbc:1: expected the attribute name as a quoted string, found "
               "'NmAsrMessageCount'; the attribute is not known"},
        BadDbc{"BA_ \"NmAsrBaseAddress\" 1;\n",
               "t.dbc:1: value for undefined attribute 'NmAsrBaseAddress' (no BA_DEF_)"},
        BadDbc{"BA_DEF_DEF_ \"NmAsrMessageCount\" 1;\n",
               "t.dbc:1: default for undefined attribute 'NmAsrMessageCount' (no BA_DEF_)"},
        BadDbc{"BU_: A\nBA_DEF_ BU_ \"NmAsrNodeIdentifier\" INT 0 9;\n"
               "BA_ \"NmAsrNodeIdentifier\" 3;\n",
               "t.dbc:3: attribute 'NmAsrNodeIdentifier' is defined for nodes (BU_) (line 2), "
               "not for the network"},
        BadDbc{"BU_: A\nBA_DEF_ BU_ \"NmAsrNodeIdentifier\" INT 0 9;\n"
               "BA_ \"NmAsrNodeIdentifier\" BU_ Z 3;\n",
               "t.dbc:3: attribute 'NmAsrNodeIdentifier' given for node 'Z', which is not listed "
               "in BU_"},
        BadDbc{"BA_DEF_ \"NmAsrMessageCount\" INT 1 512;\nBA_ \"NmAsrMessageCount\" 2.5;\n",
               "t.dbc:2: expected an integer value for INT attribute 'NmAsrMessageCount', found "
               "'2.5'"},
        BadDbc{"BA_DEF_ \"NmAsrTimeoutTime\" FLOAT 0 9;\nBA_ \"NmAsrTimeoutTime\" \"fast\";\n",
               "t.dbc:2: expected a number for FLOAT attribute 'NmAsrTimeoutTime', found 'fast'"},
        BadDbc{"BA_DEF_ \"NmAsrTimeoutTime\" FLOAT 0 1e999;\n",
               "t.dbc:1: attribute 'NmAsrTimeoutTime': a limit that does not fit a double"},
        BadDbc{"BA_DEF_ BU_ \"NmAsrBaseAddress\" HEX 0 2047;\n",
               "t.dbc:1: attribute 'NmAsrBaseAddress' is defined for nodes (BU_); it is read as "
               "an attribute of the network"},
        BadDbc{"BA_DEF_ \"NmAsrMessageCount\" STRING;\n",
               "t.dbc:1: attribute 'NmAsrMessageCount' is defined as STRING; it is read as a "
               "number (INT, HEX or FLOAT)"},
        BadDbc{"BA_DEF_ \"NmAsrMessageCount\" BOOL;\n",
               "t.dbc:1: attribute 'NmAsrMessageCount' has type BOOL; it is read as a number "
               "(INT, HEX or FLOAT)"},
        // Values outside the declared range of what the simulation reads: a cycle time of 0
        // would stop simulated time, one of 1e13 ms would overflow it.
        BadDbc{"BA_DEF_ \"NmAsrCanMsgCycleTime\" INT 1 65535;\nBA_ \"NmAsrCanMsgCycleTime\" 0;\n",
               "t.dbc:2: NmAsrCanMsgCycleTime 0 is outside its range 1 to 65535 (BA_DEF_ at line "
               "1)"},
        BadDbc{"BA_DEF_ \"NmAsrCanMsgCycleTime\" INT 1 65535;\n"
               "BA_DEF_DEF_ \"NmAsrCanMsgCycleTime\" 0;\n",
               "t.dbc:2: NmAsrCanMsgCycleTime 0 is outside its range 1 to 65535 (BA_DEF_ at line "
               "1)"},
        BadDbc{"BA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\nBA_ \"NmAsrBaseAddress\" 4294967295;\n",
               "t.dbc:2: NmAsrBaseAddress 4294967295 is outside its range 0 to 2047 (BA_DEF_ at "
               "line 1)"}));

}  // namespace
}  // namespace kavrel::database
