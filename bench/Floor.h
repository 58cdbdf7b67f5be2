#pragma once

// The floors: what the plug-in's operations must do at the least, written
// by hand. The same recursive lock, the same accessor calls, server calls,
// contract guards, trace-level tests and records, the same completion action
// and post; none of the plug-in's own code. operations.cpp times each of the
// plug-in's calls against the matching call here.

#include <memory>

#include <boost/function.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "vorn/iface/ao/IActiveObject.h"
#include "vorn/quorl/morv/ISwdlServer.h"
#include "vorn/quorl/zel/IBootAndUDServer.h"

namespace zel_bench {

class FloorClient {
public:
    FloorClient();

    int evaluateState(int transition);
    void executeAction(const boost::function<void()>& onDone);
    void resetAction();

private:
    void doSwDownload();
    void doStartAplication();

    boost::recursive_mutex mMutex;
    std::shared_ptr<vorn::iface::ao::IActiveObject> mActiveObject;
    std::shared_ptr<vorn::quorl::zel::IBootAndUDServer> mBootAndUDServer;
    std::shared_ptr<vorn::quorl::morv::ISwdlServer> mSwdlServer;
    bool mActionDone = false;
    bool mActionDoneRestartRequired = false;
};

/// A trace record by hand: the level test, a bare snprintf into a stack
/// buffer and the two library calls.
void floorTrace(const char* function, const char* format, const char* argument);

}  // namespace zel_bench
