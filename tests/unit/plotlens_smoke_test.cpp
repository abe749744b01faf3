/*
 * Checks that the chart namespace table holds five prefixes, maps "c" to NS_C and gives a null
 * pointer for an unknown prefix.
 */
#include <gtest/gtest.h>

#include "plotlens/ooxml/xml_tree.hpp"

TEST(ChartNamespaces, HasFivePrefixes) {
    const auto& ns = plotlens::ooxml::chart_namespaces();
    EXPECT_EQ(ns.entries.size(), 5u);
    EXPECT_EQ(*ns.uri("c"), plotlens::ooxml::NS_C);
    EXPECT_EQ(ns.uri("x"), nullptr);
}
