/*
 * Checks that registering the DisplayClient class twice yields one class, that this class makes
 * and releases instances, and that the server's startup count returns to where it began.
 */
#include <gtest/gtest.h>

#include "CS_Class.h"
#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "DisplayClient.h"
#include "DisplayClientInstantiator.h"
#include "DisplayStateRegistry.h"

namespace {

TEST(DisplayClientClass, RegistrationStartsTheServerAndRegistersOnce) {
    // Later counts are compared with this value, not with 0, so a server already started elsewhere
    // does not matter.
    const int32_t before = CS_ComponentServer::getStartupCount();
    ASSERT_TRUE(registerDisplayClientClass());
    EXPECT_TRUE(DisplayStateRegistry::exists());
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    ASSERT_NE(server, nullptr);
    CS_Class* first = nullptr;
    ASSERT_TRUE(server->findClass(DisplayClient::kClassName, first));
    EXPECT_EQ(first->getVersion(), CS_Version(4, 0, 11, 0));
    EXPECT_EQ(first->getDispatchMode(), 2);

    ASSERT_TRUE(registerDisplayClientClass());
    CS_Class* second = nullptr;
    ASSERT_TRUE(server->findClass(DisplayClient::kClassName, second));
    EXPECT_EQ(second, first) << "a known class is not registered again";
    // The second registration raises the count too, although it finds the class present, so two
    // unregister calls are needed.
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), before + 2);

    CS_ComponentNode* made = first->newInstance();
    ASSERT_NE(dynamic_cast<DisplayClient*>(made), nullptr);
    EXPECT_TRUE(first->release(made));
    EXPECT_FALSE(first->release(nullptr));

    unregisterDisplayClientClass();
    CS_Class* gone = nullptr;
    // Passes if the server is gone or no longer yields the class; the null check must come first.
    EXPECT_FALSE(CS_ComponentServer::getInstance() != nullptr &&
                 CS_ComponentServer::getInstance()->findClass(DisplayClient::kClassName, gone) &&
                 gone != nullptr);
    unregisterDisplayClientClass();
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), before);
}

}  // namespace
