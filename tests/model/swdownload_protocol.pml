/*
 * The concurrency protocol of the software-download action, for spin.
 *
 * Threads: two threads of the transition-action server calling the client's
 * operations, started with the module (before connect returns, so that they
 * may be waiting while connect runs); the framework driving the module
 * through its lifecycle and unloading the plug-in; and the worker of the
 * client's active object running the posted completions, whose callbacks may
 * call back into the client. Inside registerClient the server may call back
 * into the client on the connecting thread, which re-enters the lock; inside
 * unregisterClient it may still call executeAction on the disconnecting
 * thread before it lets the client go.
 *
 * What each part stands for in the code:
 *   clientLock/clientUnlock  boost::unique_lock on SwDownloadActionClient::mMutex
 *                            (recursive: the owner may take it again)
 *   serverCall               one call into a controller server, made under the
 *                            lock; it returns or raises (within a budget of
 *                            FAULTS raises per run)
 *   bootHandle, swdlHandle   mBootAndUDServer and mSwdlServer
 *   writeFlags               a write of mActionDone or mActionDoneRestartRequired
 *   post                     ActiveObject::post: queue under the object's own mutex
 *   Worker                   ActiveObject::run: runs what is queued, in order,
 *                            without the client's lock; drains before it stops
 *   destroyClient            ~SwDownloadActionClient -> ~ActiveObjectHolder ->
 *                            ~ActiveObject: stop, let the worker drain, join
 *   Framework                PluginLoader::runNext and PluginLoader::unload
 *
 * Abstractions: the flags' values and the procedures' choices beyond the one
 * between the upgrade (both handles) and the start (the boot-and-update
 * handle) are left out; an operation raises where one of its server calls
 * raises, or where a handle it needs is empty.
 *
 * Assumptions about the platform: a callback that fails stays the next one,
 * so the framework calls it again; the framework unloads the plug-in only
 * once nothing holds the client (the server has unregistered it, or shut
 * down, and finished its calls in progress). A completion callback reaches
 * the client through the server's registration and holds no reference of its
 * own. unregisterClient drops every registration of the client.
 *
 * Properties, as assertions and end states: no invalid end state (no
 * deadlock, the lock re-entered by its owner included); every write of a
 * handle or a flag is made under the lock; every server call is made by the
 * lock's owner (so none overlaps another) and none goes through an empty
 * handle, nor through any handle once unregisterClient has begun; every
 * executeAction that returns normally yields exactly one completion, in the
 * order in which the executions reached their post under the lock, and one
 * that raises yields none; each completion runs on the worker, without the
 * client's lock; no completion runs after the unload; completions still
 * queued at terminate all run before the unload; the client is destroyed at
 * most once; a callback confirms only once its work has succeeded.
 *
 * Seeded faults, one compile-time switch each (spin -D...), each of which the
 * search has to find:
 *   SEEDED_FAULT_POST_AFTER_UNLOCK      executeAction posts after unlocking
 *   SEEDED_FAULT_HANDLES_DROPPED_UNLOCKED  disconnect drops the handles before
 *                                       it takes the lock
 *   SEEDED_FAULT_RAISE_AFTER_POST       an execution raises after its post
 *   SEEDED_FAULT_LOCK_NOT_RECURSIVE     the lock cannot be re-entered
 *   SEEDED_FAULT_UPGRADE_CHECKS_BOOT_ONLY  the upgrade checks only the
 *                                       boot-and-update handle
 *   SEEDED_FAULT_CONFIRM_BEFORE_CONNECT connectModule confirms before connect
 *   SEEDED_FAULT_LOCK_KEPT_ON_RAISE     evaluateState keeps the lock when a
 *                                       server call raises
 *   SEEDED_FAULT_COMPLETION_INLINE      executeAction runs the completion itself,
 *                                       under the lock, instead of posting it
 *   SEEDED_FAULT_WORKER_LOCKS_COMPLETION  the worker takes the client's lock
 *                                       around a completion
 *   SEEDED_FAULT_RELEASE_NOT_ATOMIC     dropping a reference to the client
 *                                       and reading the count are two steps
 *   SEEDED_FAULT_UNREGISTER_BEFORE_DROP disconnect unregisters before it drops
 *                                       the handles
 *   SEEDED_FAULT_SHUTDOWN_DESTROYS_UNCHECKED  (with LIFECYCLE) the server's
 *                                       shutdown destroys the client when the
 *                                       count is 0 and it is not destroyed yet,
 *                                       although its own drop was not the last
 */

#define SERVER_THREADS  2
/* With LIFECYCLE the framework also registers a second time (which may
 * fail), reconnects once, and may terminate without disconnecting; each
 * server thread then makes one call, so that the search stays small. */
#ifdef LIFECYCLE
#define OPERATIONS      1                               /* per server thread */
#else
#define OPERATIONS      2
#endif
#define MAX_EXECUTIONS  (SERVER_THREADS * OPERATIONS + 2)
#define FAULTS          1                               /* raises per run */

#define NOBODY 255

byte lockOwner = NOBODY;    /* _pid of the thread holding mMutex */
byte lockDepth = 0;

byte faultsLeft = FAULTS;

byte registrations = 0;     /* how often the transition-action server holds the client */
bool bootHandle = false;    /* mBootAndUDServer is set */
bool swdlHandle = false;    /* mSwdlServer is set */
byte clientRefs = 0;        /* owners of the client's shared_ptr */
bool clientGone = false;    /* the client and its active object are destroyed */
bool unregistering = false; /* unregisterClient has begun; no handle may be used since */

chan queue = [MAX_EXECUTIONS] of { byte };   /* the active object's queue */
bool stopping = false;      /* ~ActiveObject has asked the worker to stop */
bool workerDone = false;    /* the worker has left ActiveObject::run */
byte workerPid = NOBODY;    /* _pid of the client's worker */

byte decided = 0;           /* executions that reached their post, in lock order */
byte posted = 0;            /* completions posted */
byte returned = 0;          /* executeAction calls that returned normally */
byte nextCompletion = 0;    /* the execution whose completion runs next */
byte completionsRun = 0;
bool unloaded = false;

inline clientLock() {
#ifdef SEEDED_FAULT_LOCK_NOT_RECURSIVE
    atomic { lockOwner == NOBODY -> lockOwner = _pid; lockDepth++ }
#else
    atomic { (lockOwner == NOBODY || lockOwner == _pid) -> lockOwner = _pid; lockDepth++ }
#endif
}

inline clientUnlock() {
    atomic {
        assert(lockOwner == _pid && lockDepth > 0);
        lockDepth--;
        if
        :: lockDepth == 0 -> lockOwner = NOBODY
        :: else -> skip
        fi
    }
}

/* A call into a controller server, made by the lock's owner (so no two
 * overlap); it returns (ok) or raises. */
inline serverCall(ok) {
    atomic {
        assert(lockOwner == _pid);
        if
        :: ok = true
        :: faultsLeft > 0 -> faultsLeft--; ok = false
        fi
    }
}

inline writeHandles(boot, swdl) {
    atomic { assert(lockOwner == _pid); bootHandle = boot; swdlHandle = swdl }
}

inline writeFlags() {
    assert(lockOwner == _pid)
}

/* LoggingAction::execute: a completion, which runs on the client's worker
 * and without the client's lock (its callback may call back into the
 * client from there), once, in the order of the posts, before the unload. */
inline runCompletion(id) {
    atomic {
        assert(_pid == workerPid && lockOwner != _pid);
        assert(!unloaded);
        assert(id == nextCompletion);
        nextCompletion++;
        completionsRun++;
        id = 0
    }
}

/* stands for: SwDownloadActionClient::evaluateState */
inline evaluateState(ok) {
    clientLock();
    serverCall(ok);             /* refreshState, isEswApplicationStarted, ... */
#ifdef SEEDED_FAULT_LOCK_KEPT_ON_RAISE
    if
    :: ok -> clientUnlock()
    :: else -> skip
    fi
#else
    clientUnlock()
#endif
}

/* stands for: SwDownloadActionClient::resetAction */
inline resetAction() {
    clientLock();
    writeFlags();
    clientUnlock()
}

/* stands for: SwDownloadActionClient::executeAction (with doSwDownload or
 * doStartAplication and the post of its LoggingAction) */
inline executeAction(ok) {
    byte id;
    clientLock();
    serverCall(ok);             /* isEswInstallRequired */
    if
    :: ok ->
        if
        :: /* doSwDownload: both handles */
#ifdef SEEDED_FAULT_UPGRADE_CHECKS_BOOT_ONLY
            ok = bootHandle;
#else
            ok = bootHandle && swdlHandle;
#endif
            if
            :: ok ->
                assert(bootHandle && swdlHandle && !unregistering);
                serverCall(ok)  /* setSwDownloadActive, installFile, ... */
            :: else -> skip     /* std::logic_error: not connected */
            fi
        :: /* doStartAplication: the boot-and-update handle */
            ok = bootHandle;
            if
            :: ok -> assert(bootHandle && !unregistering); serverCall(ok)   /* startApplication */
            :: else -> skip
            fi
        fi
    :: else -> skip
    fi;
    if
    :: ok ->
        writeFlags();
        atomic { id = decided; decided++ };
#ifdef SEEDED_FAULT_POST_AFTER_UNLOCK
        clientUnlock();
        atomic { queue!id; posted++; id = 0 };
        returned++
#elif defined(SEEDED_FAULT_COMPLETION_INLINE)
        posted++;
        runCompletion(id);      /* run here, under the lock, instead of posted */
        returned++;
        clientUnlock()
#else
        atomic { queue!id; posted++; id = 0 };  /* posted while the lock is held */
#ifdef SEEDED_FAULT_RAISE_AFTER_POST
        if
        :: returned++
        :: skip                 /* raised after the post */
        fi;
#else
        returned++;
#endif
        clientUnlock()
#endif
    :: else ->
        clientUnlock()          /* the exception passes to the caller */
    fi
}

/* One call of the transition-action server into the client: in its own
 * threads, from a completion callback, or from inside registerClient. */
#define EVALUATE 1
#define EXECUTE  2
#define RESET    3

/* Picks one (op), as part of the step before, so that the choice is made
 * first and the lock then waited for: a blocked lock is no way out. */
inline chooseOperation(op) {
    if
    :: op = EVALUATE
    :: op = EXECUTE
    :: op = RESET
    fi
}

/* The server threads' choice. resetAction takes the same steps as an
 * evaluation whose server call returns (lock, one step under it, unlock),
 * so its interleavings are those of that evaluation; it is called from the
 * completions and from inside registerClient. */
inline chooseServerOperation(op) {
    if
    :: op = EVALUATE
    :: op = EXECUTE
    fi
}

inline anyOperation(op, ok) {
    if
    :: op == EVALUATE -> evaluateState(ok)
    :: op == EXECUTE -> executeAction(ok)
    :: op == RESET -> resetAction()
    fi;
    op = 0                      /* dead: not part of the state */
}

/* stands for: SwDownloadActionClient::connect */
inline connect(ok, op) {
    clientLock();
    serverCall(ok);             /* getTransitionActionServer()->registerClient */
    if
    :: ok ->
        /* the server may call back into the client before it returns */
        atomic {
            registrations++; clientRefs++; unregistering = false;
            if
            :: chooseOperation(op)
            :: op = 0
            fi
        };
        if
        :: op != 0 -> anyOperation(op, ok); ok = true
        :: else -> skip
        fi;
        serverCall(ok);         /* getBootAndUDServer */
        if
        :: ok ->
            writeHandles(true, swdlHandle);
            serverCall(ok);     /* morv getSwdlServer */
            if
            :: ok -> writeHandles(true, true)
            :: else -> skip
            fi
        :: else -> skip
        fi
    :: else -> skip
    fi;
    clientUnlock()
}

/* getTransitionActionServer()->unregisterClient, from disconnect: the
 * server may still call the client on this thread before it lets it go (an
 * execution, which re-enters the lock); from then on the client must use
 * neither handle. */
inline unregisterClient(ok) {
    serverCall(ok);
    if
    :: ok ->
        unregistering = true;
        if
        :: executeAction(ok); ok = true
        :: skip
        fi;
        atomic { clientRefs = clientRefs - registrations; registrations = 0 }
    :: else -> skip
    fi
}

/* stands for: SwDownloadActionClient::disconnect */
inline disconnect(ok) {
#ifdef SEEDED_FAULT_HANDLES_DROPPED_UNLOCKED
    writeHandles(false, false);
    clientLock();
    unregisterClient(ok);
#elif defined(SEEDED_FAULT_UNREGISTER_BEFORE_DROP)
    clientLock();
    unregisterClient(ok);
    if
    :: ok -> writeHandles(false, false)
    :: else -> skip
    fi;
#else
    clientLock();
    writeHandles(false, false); /* both handles dropped first */
    unregisterClient(ok);
#endif
    clientUnlock()
}

/* stands for: ~SwDownloadActionClient, run by whoever drops the last
 * reference: its ActiveObjectHolder destroys the active object, whose
 * destructor stops the worker, lets it drain and joins it. */
inline destroyClient() {
    assert(!stopping && !clientGone);   /* at most once */
    stopping = true;
    workerDone;                 /* the join */
    clientGone = true
}

inline releaseClient() {
    byte left;
#ifdef SEEDED_FAULT_RELEASE_NOT_ATOMIC
    clientRefs--;
    left = clientRefs;
#else
    atomic { clientRefs--; left = clientRefs };   /* the shared_ptr's atomic count */
#endif
    if
    :: left == 0 -> destroyClient()
    :: else -> skip
    fi
}

/* stands for: the transition-action server's threads calling
 * ITransitionActionClient::evaluateState, executeAction and resetAction on
 * the registered client, each call with a reference of its own; idle while
 * the client is not registered */
proctype TransitionActionServer() {
    byte operations = 0;
    bool ok;
    byte op;
    do
    :: operations < OPERATIONS ->
end_idle:               /* waiting for a registration is a valid end */
        atomic { registrations > 0 -> clientRefs++; chooseServerOperation(op) };
        anyOperation(op, ok);
        ok = false;
        releaseClient();
        operations++
    :: else -> break
    od
}

/* stands for: ActiveObject::run on the worker thread, calling
 * LoggingAction::execute, which calls the server's completion callback;
 * the callback may call back into the client, which waits for the lock. */
proctype Worker() {
    byte id;
    bool ok;
    do
    :: queue?id ->
#ifdef SEEDED_FAULT_WORKER_LOCKS_COMPLETION
        clientLock();
        runCompletion(id);
        clientUnlock();
#else
        runCompletion(id);
#endif
        if
        :: registrations > 0 -> evaluateState(ok); ok = false
        :: registrations > 0 -> resetAction()
        :: skip
        fi
    :: atomic { len(queue) == 0 && stopping } -> break
    od;
    workerDone = true
}

/* stands for: SwDownloadActionModule::registerModule
 * The client and its active object's worker; the first time, the server's
 * threads are up too and wait for a registration. Again (with LIFECYCLE):
 * the new client replaces the first, or making it fails, which keeps the
 * first and confirms nothing. Nothing but the module holds a client before
 * connect, so the order in which the new one is made and the first released
 * does not show here. */
inline registerModule(again) {
    if
    :: !again ->
        clientRefs = 1;
        workerPid = run Worker();
        run TransitionActionServer();
        run TransitionActionServer()
    :: again ->
        if
        :: atomic { faultsLeft > 0 -> faultsLeft-- }   /* std::make_shared raised */
        :: releaseClient();
            atomic { clientGone = false; stopping = false; workerDone = false; clientRefs = 1 };
            workerPid = run Worker()
        fi
    fi
}

/* stands for: SwDownloadActionModule::connectModule: connect, then the
 * confirmation, only when connect returned */
inline connectModule(ok, op) {
#ifdef SEEDED_FAULT_CONFIRM_BEFORE_CONNECT
    assert(bootHandle && swdlHandle && registrations > 0);   /* confirmConnectModule */
    connect(ok, op)
#else
    connect(ok, op);
    if
    :: ok -> assert(bootHandle && swdlHandle && registrations > 0)   /* confirmConnectModule */
    :: else -> skip             /* no confirmation: the callback is called again */
    fi
#endif
}

/* stands for: SwDownloadActionModule::disconnectModule */
inline disconnectModule(ok) {
    disconnect(ok);
    if
    :: ok -> assert(!bootHandle && !swdlHandle && registrations == 0)   /* confirmDisconnectModule */
    :: else -> skip
    fi
}

/* stands for: SwDownloadActionModule::terminateModule: mClient.reset(),
 * then confirmTerminateModule */
inline terminateModule() {
    releaseClient()
}

/* stands for: the framework, PluginLoader::runNext calling
 * SwDownloadActionModule::registerModule, connectModule, disconnectModule
 * and terminateModule (each failed one again), then PluginLoader::unload */
proctype Framework() {
    bool ok;
    byte op;
    bool reconnected = false;
    registerModule(false);
#ifdef LIFECYCLE
    if
    :: registerModule(true)
    :: skip
    fi;
#endif
    do
    :: connectModule(ok, op);
        if
        :: ok && !reconnected ->
#ifdef LIFECYCLE
            /* a reconnect: disconnectModule and connectModule once more */
            if
            :: disconnectModule(ok); reconnected = true
            :: break
            fi
#else
            break
#endif
        :: ok && reconnected -> break
        :: !ok -> skip
        fi
    od;
#ifdef LIFECYCLE
    if
    :: skip                     /* terminateModule without disconnectModule */
    :: do
        :: disconnectModule(ok);
            if
            :: ok -> break
            :: else -> skip
            fi
        od
    fi;
#else
    /* disconnectModule, again while it fails */
    do
    :: disconnectModule(ok);
        if
        :: ok -> break
        :: else -> skip
        fi
    od;
#endif
    terminateModule();
#ifdef LIFECYCLE
    /* the transition-action server shuts down and drops the references of
     * its registrations; it destroys the client only when its own drop is
     * the last one (a server thread may be destroying it already) */
    byte left;
    bool dropped;
#ifdef SEEDED_FAULT_SHUTDOWN_DESTROYS_UNCHECKED
    atomic { clientRefs = clientRefs - registrations; registrations = 0; left = clientRefs };
    dropped = !clientGone;
#else
    atomic {
        dropped = registrations > 0;
        clientRefs = clientRefs - registrations; registrations = 0; left = clientRefs
    };
#endif
    if
    :: left == 0 && dropped -> destroyClient()
    :: else -> skip
    fi;
#endif
    /* the unload, once nothing holds the client */
    (clientGone && clientRefs == 0);
    atomic {
        assert(workerDone);
        assert(len(queue) == 0);
        assert(completionsRun == posted);
        assert(posted == returned);
        unloaded = true
    }
}

init {
    run Framework()
}
