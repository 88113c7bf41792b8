/*
 * Checks the scope tracer, which writes an entering line when built and a leaving line when
 * destroyed, with streamed messages in between. CaptureTrace collects the output, so the text can
 * be compared character by character. Depth is shared by nested scopes and drives the indent, so
 * it must return to 0 once they have closed. The last tests cover tracing switched off, flushing
 * and two threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capture.h"
#include "core/trace.h"

namespace {

void nested(int levels)
{
    // Stays alive during the recursive call, so each level is indented further and the leaving
    // lines come out in reverse order.
    TraceScope t("level");
    if (levels > 1)
        nested(levels - 1);
    else
        t << "deep" << std::endl;
}

}  // namespace

TEST(Trace, ScenariosWriteExactLines)
{
    struct Case {
        const char* name;
        void (*run)();
        const char* expected;
    };
    const Case cases[] = {
        {"empty scope", [] { TraceScope t("A::b"); }, "A::b: entering function\nA::b: leaving function\n"},
        {"two values one line",
         [] {
             TraceScope t("f");
             t << "x = " << 5 << std::endl;
         },
         "f: entering function\nf: x = 5\nf: leaving function\n"},
        {"double endl gives one empty line",
         [] {
             // The second endl ends a line on which nothing was written, so that line gets neither
             // name nor indent.
             TraceScope t("f");
             t << "a" << std::endl << std::endl << "b" << std::endl;
         },
         "f: entering function\nf: a\n\nf: b\nf: leaving function\n"},
        {"unfinished line continues into the leaving line",
         [] {
             // Nothing ends the line, so the leaving text, with its own name prefix, lands right
             // behind "half".
             TraceScope t("f");
             t << "half";
         },
         "f: entering function\nf: halff: leaving function\n"},
        {"message as scope name",
         [] {
             TraceScope t("Unable to open config file!");
             t << "x.cfg" << std::endl;
         },
         "Unable to open config file!: entering function\nUnable to open config file!: x.cfg\n"
         "Unable to open config file!: leaving function\n"},
        {"four levels indent by two each", [] { nested(4); },
         "level: entering function\n  level: entering function\n    level: entering function\n"
         "      level: entering function\n      level: deep\n      level: leaving function\n"
         "    level: leaving function\n  level: leaving function\nlevel: leaving function\n"},
        {"null text and floats",
         [] {
             TraceScope t("f");
             // A null pointer must print as "(null)"; streaming it straight to a standard stream
             // is undefined.
             t << static_cast<const char*>(nullptr) << ' ' << 1.5f << ' ' << 'c' << std::endl;
         },
         "f: entering function\nf: (null) 1.5 c\nf: leaving function\n"},
    };
    for (const auto& c : cases) {
        CaptureTrace cap;
        c.run();
        EXPECT_EQ(cap.text(), c.expected) << c.name;
        EXPECT_EQ(TraceScope::depth(), 0) << c.name;
    }
}

TEST(Trace, OffWritesNothingAndKeepsDepth)
{
    CaptureTrace cap(false);
    {
        TraceScope t("f");
        // Depth counts indent columns, two for each open scope, and is kept up while tracing is
        // off. Otherwise, switching tracing while a scope is open would unbalance it.
        EXPECT_EQ(TraceScope::depth(), 2);
        t << "x" << 3 << std::endl;
        nested(3);
    }
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(TraceScope::depth(), 0);
}

TEST(Trace, OnlyEndlFlushes)
{
    struct CountingBuf : std::stringbuf {
        int syncs = 0;
        int sync() override
        {
            // A flush of cout ends up here, so the counter shows when the tracer flushes.
            ++syncs;
            return std::stringbuf::sync();
        }
    } buf;
    std::streambuf* old = std::cout.rdbuf(&buf);
    bool was = TraceScope::isEnabled();
    TraceScope::setEnabled(true);
    {
        TraceScope t("f");
        EXPECT_EQ(buf.syncs, 0);
        t << "m" << std::endl;
        EXPECT_EQ(buf.syncs, 1);
    }
    // Still 1: the entering and leaving lines end without a flush.
    EXPECT_EQ(buf.syncs, 1);
    TraceScope::setEnabled(was);
    // buf is a local, so cout must get its old buffer back before the function returns.
    std::cout.rdbuf(old);
}

TEST(Trace, TwoThreadsKeepDepthBalancedAndValuesWhole)
{
    CaptureTrace cap;
    auto work = [] {
        for (int i = 0; i < 2000; ++i) {
            TraceScope t("worker");
            t << "value" << std::endl;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Read after both joins, when no scope is open. An unguarded shared counter could lose an
    // update and end off zero.
    EXPECT_EQ(TraceScope::depth(), 0);
    // every value is written whole: no torn "value" text
    std::string s = cap.text();
    size_t count = 0;
    // Only whole words are counted, 2 * 2000 in total, because lines of the two threads may mix.
    // The scope name does not contain "value".
    for (size_t p = s.find("value"); p != std::string::npos; p = s.find("value", p + 1))
        ++count;
    EXPECT_EQ(count, 4000u);
}
