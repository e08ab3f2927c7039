/*
 * Tests the tool layer. parseArguments turns a tool's JSON arguments into typed structs,
 * referenceFor builds secret references that refs::parseReference reads back, toolList describes
 * the tools, and runPromptReason writes the text a person sees when asked to approve a run.
 * Argument errors are compared as exact strings, and each table row breaks a single rule.
 */
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "mcp/tool_calls.h"

namespace vestrane::mcp {
namespace {

// as_object throws if args is not a JSON object, so every row's args must be one.
base::Result<ToolArgs> parse(std::string_view tool, std::string_view args) {
    return parseArguments(tool, boost::json::parse(args).as_object());
}

// Arguments that do not fit are named, so that an agent can correct them.
TEST(ToolArguments, MistakesAreNamed) {
    struct Case {
        const char* tool;
        const char* args;
        const char* error;
    };
    // One character over the 200-character limit for reason; it is checked after the table, for
    // failure only.
    const std::string longReason(201, 'r');
    // The rest of each row's arguments are valid, so the error names the one rule broken. Numbers
    // are range-checked as integers, so 0, 101, 2.5 and "5" all fail alike for limit. An env name
    // must be letters, digits and _ without a leading digit, so 1A and A=B fail, and each value
    // must be a reference string. A bare id: with nothing after it is refused.
    const Case cases[] = {
        {"status", R"({"x":1})", R"(unknown argument "x" (this tool takes none))"},
        {"list_secrets", R"({"filter":"a"})",
         R"(unknown argument "filter" (this tool takes query, provider, tags, limit, offset))"},
        {"list_secrets", R"({"limit":0})", R"("limit" must be an integer from 1 to 100)"},
        {"list_secrets", R"({"limit":101})", R"("limit" must be an integer from 1 to 100)"},
        {"list_secrets", R"({"limit":2.5})", R"("limit" must be an integer from 1 to 100)"},
        {"list_secrets", R"({"limit":"5"})", R"("limit" must be an integer from 1 to 100)"},
        {"list_secrets", R"({"offset":-1})", R"("offset" must be an integer from 0 to 2147483647)"},
        {"list_secrets", R"({"tags":"dev"})", R"("tags" must be an array of strings)"},
        {"list_secrets", R"({"query":5})", R"("query" must be a string)"},
        {"describe_secret", "{}", R"("secret" is required: the secret's exact name, or id:ID)"},
        {"describe_secret", R"({"secret":""})", R"("secret" must not be empty)"},
        {"describe_secret", R"({"secret":"id:"})", R"("secret" names no ID after "id:")"},
        {"run_with_secrets", R"({"env":{"A":"vestrane://s/f"},"reason":"r"})",
         R"("command" is required: the program and its arguments, as an array of strings)"},
        {"run_with_secrets", R"({"command":[],"env":{"A":"vestrane://s/f"},"reason":"r"})",
         R"("command" must hold 1 to 64 words)"},
        {"run_with_secrets", R"({"command":["", "x"],"env":{"A":"vestrane://s/f"},"reason":"r"})",
         R"("command" names no program: its first word is empty)"},
        {"run_with_secrets", R"({"command":["a\u0000b"],"env":{"A":"vestrane://s/f"},"reason":"r"})",
         R"("command" holds a NUL character, which no program can be given)"},
        {"run_with_secrets", R"({"command":["env"],"reason":"r"})",
         R"("env" is required: variable names mapped to vestrane:// references)"},
        {"run_with_secrets", R"({"command":["env"],"env":{},"reason":"r"})",
         R"("env" must map 1 to 32 variable names to vestrane:// references)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"1A":"vestrane://s/f"},"reason":"r"})",
         R"("env" has the variable name "1A"; names are letters, digits and _, not starting with a digit)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A=B":"vestrane://s/f"},"reason":"r"})",
         R"("env" has the variable name "A=B"; names are letters, digits and _, not starting with a digit)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":"hunter2"},"reason":"r"})",
         R"("env" A: invalid secret reference: it does not begin with vestrane:// (want vestrane://SECRET/FIELD))"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":7},"reason":"r"})",
         R"("env" maps A to something other than a string)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":"vestrane://s/f"}})",
         R"("reason" is required: why the program needs the secrets, for the person who approves)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":"vestrane://s/f"},"reason":""})",
         R"("reason" must be 1 to 200 characters)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":"vestrane://s/f"},"reason":"a\nb"})",
         R"("reason" must be one line without control characters)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":"vestrane://s/f"},"reason":"r","timeout_seconds":601})",
         R"("timeout_seconds" must be an integer from 1 to 600)"},
        {"run_with_secrets",
         R"({"command":["env"],"env":{"A":"vestrane://s/f"},"reason":"r","max_output_bytes":1048577})",
         R"("max_output_bytes" must be an integer from 0 to 1048576)"},
        {"run_with_secrets", R"({"command":["env"],"env":{"A":"vestrane://s/f"},"reason":"r","cwd":""})",
         R"("cwd" must be a directory path)"},
        {"add_secret", R"({"name":"x"})", R"(unknown argument "name" (this tool takes app, secret_name))"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.tool, c.args);
        // The result must be a failure before error() is read.
        ASSERT_FALSE(r) << c.tool << " " << c.args;
        EXPECT_EQ(r.error().text(), c.error) << c.tool << " " << c.args;
    }
    std::string args = R"({"command":["env"],"env":{"A":"vestrane://s/f"},"reason":")" + longReason + "\"}";
    EXPECT_FALSE(parse("run_with_secrets", args));
}

TEST(ToolArguments, DefaultsAndLimits) {
    auto list = parse("list_secrets", "{}");
    ASSERT_TRUE(list);
    // limit defaults to 50 and offset to 0 when they are absent.
    EXPECT_EQ(std::get<ListArgs>(*list).limit, 50);
    EXPECT_EQ(std::get<ListArgs>(*list).offset, 0);

    // 200 characters, not bytes; a number without fraction is an integer.
    std::string reason;
    // Two hundred copies of é make 200 characters but 400 bytes in UTF-8, so this passes only
    // because length is counted in characters.
    for (int i = 0; i < 200; ++i) reason += "\u00e9";
    auto run = parse("run_with_secrets", R"({"command":["env","-i"],"env":{"B":"vestrane://id:x/f","A":"vestrane://s/f"},)"
                                         R"("reason":")" + reason + R"(","timeout_seconds":5.0})");
    ASSERT_TRUE(run) << run.error().text();
    const auto& r = std::get<RunArgs>(*run);
    EXPECT_EQ(r.command, (std::vector<std::string>{"env", "-i"}));
    ASSERT_EQ(r.env.size(), 2u);
    // env keeps the order of the JSON object, B then A, rather than sorted order.
    EXPECT_EQ(r.env[0].first, "B");
    // The id: prefix in B's reference sets byID.
    EXPECT_TRUE(r.env[0].second.byID);
    EXPECT_EQ(r.timeoutSeconds, 5);
    // max_output_bytes was not given and defaults to 65536.
    EXPECT_EQ(r.maxOutputBytes, 65536);

    auto byID = parse("describe_secret", R"({"secret":"id:sec-1"})");
    ASSERT_TRUE(byID);
    EXPECT_TRUE(std::get<DescribeArgs>(*byID).byID);
    // The id: prefix is stripped from the stored secret.
    EXPECT_EQ(std::get<DescribeArgs>(*byID).secret, "sec-1");
}

TEST(ToolReferences, ReadBackAsTheSameSecretAndField) {
    struct Case {
        std::string secret;
        bool byID;
        std::string field;
        std::string want;
    };
    // A slash or percent sign in a name or field is percent-encoded as %2F or %25, while spaces
    // are not. A name that merely starts with id: has its colon encoded as %3A so it is not read
    // back as an ID; with byID true, the id: prefix is written literally.
    const Case cases[] = {
        {"Production DB", false, "password", "vestrane://Production DB/password"},
        {"a/b%c", false, "x/y", "vestrane://a%2Fb%25c/x%2Fy"},
        {"id:lookalike", false, "k", "vestrane://id%3Alookalike/k"},
        {"sec-1", true, "api_key", "vestrane://id:sec-1/api_key"},
    };
    for (const auto& c : cases) {
        const std::string ref = referenceFor(c.secret, c.byID, c.field);
        EXPECT_EQ(ref, c.want);
        // The round trip must give back the same secret, byID flag and field.
        auto back = refs::parseReference(ref);
        ASSERT_TRUE(back) << ref;
        EXPECT_EQ(back->secret, c.secret);
        EXPECT_EQ(back->byID, c.byID);
        EXPECT_EQ(back->field, c.field);
    }
}

TEST(ToolList, EveryToolHasItsSchemas) {
    const auto& tools = toolList();
    // Exactly five tools. Each has an input schema of type object that refuses extra properties
    // and an output schema of type object.
    ASSERT_EQ(tools.size(), 5u);
    for (const auto& t : tools) {
        const auto& o = t.as_object();
        EXPECT_TRUE(knownTool(o.at("name").as_string()));
        EXPECT_EQ(o.at("inputSchema").at("type"), "object");
        EXPECT_EQ(o.at("inputSchema").at("additionalProperties"), false);
        EXPECT_EQ(o.at("outputSchema").at("type"), "object");
    }
    // A name missing from the list is not known.
    EXPECT_FALSE(knownTool("read_secret"));
}

TEST(RunPrompt, NamesTheCommandTheVariablesAndTheAgentsReason) {
    auto parsed = parse("run_with_secrets",
                        R"({"command":["psql","-h","db host","-c","select 1"],)"
                        R"("env":{"PGPASSWORD":"vestrane://Production DB/password","K":"vestrane://id:sec-2/api_key"},)"
                        R"("reason":"check \"the\" schema"})");
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The program appears as the resolved path passed in. Words with spaces are quoted, each
    // variable names its field and secret, an ID reference says secret ID, and the reason is
    // quoted as sent, inner quotes included.
    EXPECT_EQ(runPromptReason("/usr/bin/psql", std::get<RunArgs>(*parsed)),
              "Run /usr/bin/psql -h \"db host\" -c \"select 1\" with PGPASSWORD from \"password\" of "
              "\"Production DB\", K from \"api_key\" of secret ID \"sec-2\" \u2014 agent says: "
              "\"check \"the\" schema\"");

    // A long command is cut at 200 characters; the agent's reason stays whole at the end.
    auto longer = parse("run_with_secrets", R"({"command":["echo",")" + std::string(300, 'x') +
                                                R"("],"env":{"A":"vestrane://s/f"},"reason":"why"})");
    ASSERT_TRUE(longer);
    const std::string text = runPromptReason("/bin/echo", std::get<RunArgs>(*longer));
    // The command part counts 200 characters: /bin/echo and its space take 10, leaving 190 x's
    // before the ellipsis.
    EXPECT_EQ(text, "Run /bin/echo " + std::string(190, 'x') + "\u2026 with A from \"f\" of \"s\" \u2014 agent says: \"why\"");
}

}  // namespace
}  // namespace vestrane::mcp
