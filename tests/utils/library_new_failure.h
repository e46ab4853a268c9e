#ifndef BSPADAPTEE_TESTS_UTILS_LIBRARY_NEW_FAILURE_H
#define BSPADAPTEE_TESTS_UTILS_LIBRARY_NEW_FAILURE_H

// The test binary replaces operator new. While armed, every allocation that
// the library makes (its own code is the nearest caller on the stack that
// belongs to the library or to the test binary) throws std::bad_alloc;
// allocations of the test itself, the log capture among them, succeed.
namespace bsptest {

// `libraryName` is part of the file name of the library under test.
void ArmLibraryNewFailure(const char* libraryName);
void DisarmLibraryNewFailure();
// How many allocations were failed since the last Arm.
int LibraryNewFailures();

}  // namespace bsptest

#endif  // BSPADAPTEE_TESTS_UTILS_LIBRARY_NEW_FAILURE_H
