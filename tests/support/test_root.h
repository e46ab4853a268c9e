#ifndef BSPADAPTEE_TESTS_TEST_ROOT_H
#define BSPADAPTEE_TESTS_TEST_ROOT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A private device root per test: BSPADAPTEE_ROOT points at a fresh folder
// under /tmp (short, so socket paths fit), removed when the test ends.
namespace bsptest {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& Dir() const { return m_dir; }
    // The mapped location of an absolute device path.
    std::string Path(const std::string& devicePath) const;
    // Creates the parent folders of a device path.
    void MakeParents(const std::string& devicePath) const;
    void WriteFile(const std::string& devicePath, const std::string& content) const;
    // Empty optional-like: returns false when the file does not exist.
    bool ReadFile(const std::string& devicePath, std::string* content) const;
    // The file's lines without their ends; none when it does not exist.
    std::vector<std::string> ReadLines(const std::string& devicePath) const;
    bool Exists(const std::string& devicePath) const;
    // Properties as the off-phone store keeps them.
    void SetProp(const std::string& name, const std::string& value) const;
    std::string GetProp(const std::string& name) const;
    void ClearProp(const std::string& name) const;

private:
    std::string m_dir;
};

// Fixture: a fresh root and an empty log capture for each test.
class RootedTest : public ::testing::Test {
protected:
    void SetUp() override;
    TestRoot& Root() { return *m_root; }

private:
    std::unique_ptr<TestRoot> m_root;
};

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_TEST_ROOT_H
