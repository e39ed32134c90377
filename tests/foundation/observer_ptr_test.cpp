#include "foundation/observer_ptr.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/exceptions.hpp"
#include "foundation/naming_mode.hpp"

namespace orvane {
namespace {

TEST(ObserverPtr, ReachesTheObjectItWasGiven) {
  std::string text = "tree";
  ObserverPtr<std::string> pointer(text);
  EXPECT_TRUE(pointer);
  EXPECT_EQ(pointer.get(), &text);
  pointer->append("s");
  EXPECT_EQ(*pointer, "trees");
  EXPECT_EQ(pointer, ObserverPtr<std::string>(&text));
}

TEST(ObserverPtr, AnEmptyPointerThrowsInsteadOfDereferencing) {
  ObserverPtr<std::string> pointer;
  EXPECT_FALSE(pointer);
  EXPECT_EQ(pointer.get(), nullptr);
  for (int use = 0; use < 2; ++use) {
    try {
      if (use == 0) {
        (void)pointer->size();
      } else {
        (void)*pointer;
      }
      FAIL() << "no exception for use " << use;
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), "Attempt to use uninitialized ObserverPtr");
      // Thrown with the location of the dereference, so logs point at the caller's pointer.
      EXPECT_NE(describeException(e).find("observer_ptr.hpp"), std::string::npos)
          << describeException(e);
    }
  }
  std::string text;
  pointer.reset(&text);
  EXPECT_NO_THROW((void)pointer->size());
  pointer.reset();
  EXPECT_THROW((void)pointer->size(), VQException);
}

TEST(NamingMode, StartsAtZero) { EXPECT_EQ(namingMode.load(), 0); }

}  // namespace
}  // namespace orvane
