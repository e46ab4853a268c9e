#ifndef BSPADAPTEE_SIM_SIM_COMMON_SCRIPT_LEXER_H
#define BSPADAPTEE_SIM_SIM_COMMON_SCRIPT_LEXER_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The mechanics the simulators' script languages share: a line split into
// words and quoted texts, and a cursor that takes them one at a time with
// the "expected ..." reasons. What the words mean stays with each simulator.
namespace simcommon {

struct Token {
    std::string text;
    bool quoted = false;
};

// One row of a language's command table: the command word and the member of
// its parser that reads the rest of the line.
template <class Parser>
struct Verb {
    const char* word;
    bool (Parser::*parse)();
};

// 0 to 15 for a hex digit, -1 for anything else.
int HexValue(char c);

// Splits at blanks; "..." is one token with \r \n \t \0 \\ \" \xHH escapes;
// an unquoted '#' starts a comment. False with a short reason in *error.
bool Tokenise(const std::string& line, std::vector<Token>* tokens, std::string* error);

// The whole of text as a number in [min, max]; `base` as strtoll takes it
// (10: decimal only; 0: decimal, 0x hex and leading-0 octal).
bool ParseInteger(const std::string& text, int base, long long min, long long max, long long* out);

// Takes the tokens of one line in order. Each taker either consumes its
// token or fails with "expected <what>" in the error the cursor was given.
class TokenCursor {
public:
    TokenCursor(std::vector<Token> tokens, int numberBase, std::string* error)
        : m_tokens(std::move(tokens)), m_base(numberBase), m_error(error) {}

    bool AtEnd() const { return m_pos >= m_tokens.size(); }
    // The next token, nullptr at the end.
    const Token* Peek() const { return AtEnd() ? nullptr : &m_tokens[m_pos]; }
    // The next token is this unquoted word.
    bool PeekWord(const char* word) const;
    // Takes the next token when it is this unquoted word.
    bool Accept(const char* word);
    void Skip() { ++m_pos; }

    bool Fail(const std::string& why);

    bool Word(std::string* out, const char* what);
    bool Quoted(std::string* out, const char* what);
    // A quoted text; a trailing '*' is cut off and sets *prefix (a match on
    // what starts with the rest).
    bool QuotedPattern(std::string* out, bool* prefix, const char* what);
    bool Number(long long min, long long max, long long* out, const char* what);
    // Takes the next token only when it is a number in [min, max]; no error.
    bool TryNumber(long long min, long long max, long long* out);
    bool Milliseconds(uint32_t max, uint32_t* out, const char* what);
    bool OnOff(bool* out);
    // [once | times N]: *times 1, N, or left as it was when neither is there.
    bool Times(int* times);
    // Nothing left on the line.
    bool End();

    // Takes the command word and runs the row of `verbs` it names.
    template <class Parser, size_t N>
    bool TakeVerb(Parser* parser, const Verb<Parser> (&verbs)[N]) {
        std::string word;
        if (!Word(&word, "a command")) return false;
        for (const Verb<Parser>& row : verbs) {
            if (word == row.word) return (parser->*row.parse)();
        }
        return Fail("unknown command '" + word + "'");
    }

private:
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    int m_base;
    std::string* m_error;
};

// Parses one line with a Parser built from (tokens, out, error) whose Run()
// says whether the line is a command. *out is reset first, and again when
// the line is refused; error may be null.
template <class Parser, class Command>
bool ParseLine(const std::string& line, Command* out, std::string* error) {
    std::string scratch;
    std::string* why = error != nullptr ? error : &scratch;
    *out = Command();
    std::vector<Token> tokens;
    if (!Tokenise(line, &tokens, why)) return false;
    Parser parser(std::move(tokens), out, why);
    if (!parser.Run()) {
        *out = Command();
        return false;
    }
    return true;
}

// Parses every line of a script file before any of it is used. False when
// the file cannot be read (*lineNumber 0) or a line is refused (*lineNumber
// counts from 1, *reason says why).
template <class Command>
bool ParseScriptFile(const std::string& path,
                     bool (*parse)(const std::string&, Command*, std::string*),
                     std::vector<Command>* out, size_t* lineNumber, std::string* reason) {
    *lineNumber = 0;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        Command command;
        if (!parse(line, &command, reason)) {
            *lineNumber = number;
            return false;
        }
        out->push_back(std::move(command));
    }
    return true;
}

}  // namespace simcommon

#endif  // BSPADAPTEE_SIM_SIM_COMMON_SCRIPT_LEXER_H
