/*
 * Probes the client's lock from a thread of its own, because the lock is recursive and a try from
 * the thread that already owns it would succeed.
 */
#include "MemberAccess.h"

#include <future>

namespace zel_test {

bool lockIsFree(vorn::quorl::zel::SwDownloadActionClient& client) {
    boost::recursive_mutex& mutex = Members::mutex(client);
    return std::async(std::launch::async,
                      [&mutex] {
                          const bool locked = mutex.try_lock();
                          if (locked) {
                              mutex.unlock();
                          }
                          return locked;
                      })
        .get();
}

}  // namespace zel_test
