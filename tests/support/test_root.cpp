/*
 * Gives each test a folder that stands in for the device's file system and exports it through
 * BSPADAPTEE_ROOT. The file helpers map a device path by putting the folder's name in front of it,
 * and properties are plain files under /properties in the same tree. The fixture makes the root
 * first and then empties the log capture, so a test starts without lines from the one before.
 */
#include "test_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log_capture.h"

namespace bsptest {

namespace fs = std::filesystem;

TestRoot::TestRoot() {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array.
    char tmpl[] = "/tmp/bspXXXXXX";
    char* dir = mkdtemp(tmpl);
    if (dir == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_dir = dir;
    setenv("BSPADAPTEE_ROOT", m_dir.c_str(), 1);
}

TestRoot::~TestRoot() {
    unsetenv("BSPADAPTEE_ROOT");
    std::error_code ec;
    // BSP_TEST_KEEP_ROOT keeps the folder whatever its value, even an empty one.
    if (!m_dir.empty() && std::getenv("BSP_TEST_KEEP_ROOT") == nullptr) {
        fs::remove_all(m_dir, ec);
    }
}

std::string TestRoot::Path(const std::string& devicePath) const {
    // Plain joining, so the device path needs its leading slash: "/data/a" under "/tmp/bspAb12Cd"
    // gives "/tmp/bspAb12Cd/data/a".
    return m_dir + devicePath;
}

void TestRoot::MakeParents(const std::string& devicePath) const {
    std::error_code ec;
    fs::create_directories(fs::path(Path(devicePath)).parent_path(), ec);
}

void TestRoot::WriteFile(const std::string& devicePath, const std::string& content) const {
    MakeParents(devicePath);
    std::ofstream out(Path(devicePath), std::ios::binary | std::ios::trunc);
    out << content;
}

bool TestRoot::ReadFile(const std::string& devicePath, std::string* content) const {
    std::ifstream in(Path(devicePath), std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    *content = ss.str();
    return true;
}

std::vector<std::string> TestRoot::ReadLines(const std::string& devicePath) const {
    std::vector<std::string> lines;
    std::string content;
    if (!ReadFile(devicePath, &content)) {
        return lines;
    }
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool TestRoot::Exists(const std::string& devicePath) const {
    struct stat st {};
    return stat(Path(devicePath).c_str(), &st) == 0;
}

void TestRoot::SetProp(const std::string& name, const std::string& value) const {
    WriteFile("/properties/" + name, value);
}

std::string TestRoot::GetProp(const std::string& name) const {
    std::string value;
    ReadFile("/properties/" + name, &value);
    // A property that was never set reads the same as one set to an empty value.
    return value;
}

void TestRoot::ClearProp(const std::string& name) const {
    std::error_code ec;
    fs::remove(Path("/properties/" + name), ec);
}

void RootedTest::SetUp() {
    // A fixture that overrides SetUp must call this one before it uses Root().
    m_root = std::make_unique<TestRoot>();
    LogCapture::Clear();
}

}  // namespace bsptest
