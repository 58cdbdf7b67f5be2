/*
 * The concurrency protocol of the software-download action, for spin.
 *
 * Threads: two threads of the transition-action server calling the client's
 * operations, the framework driving the module through its lifecycle and
 * unloading the plug-in, and the worker of the client's active object running
 * the posted completions, whose callbacks may call back into the client.
 *
 * What each part stands for in the code:
 *   clientLock/clientUnlock  boost::unique_lock on SwDownloadActionClient::mMutex
 *                            (recursive: the owner may take it again)
 *   serverCall               one call into a controller server, made under the lock
 *   post                     ActiveObject::post: queue under the object's own mutex
 *   Worker                   ActiveObject::run: runs what is queued, in order,
 *                            without the client's lock; drains before it stops
 *   destroyClient            ~SwDownloadActionClient -> ~ActiveObjectHolder ->
 *                            ~ActiveObject: stop, let the worker drain, join
 *   Framework                PluginLoader::runNext and PluginLoader::unload
 *
 * Abstractions: the flags and the procedures' outcomes are left out; an
 * execution either returns normally (it posts one completion) or raises
 * (it posts none), whichever the servers make it do. Once disconnected, an
 * execution always raises (its server handles are empty).
 *
 * Assumption about the platform: the framework unloads the plug-in only once
 * nothing holds the client any more (the server has unregistered it and
 * finished its calls in progress). A completion callback reaches the client
 * through the server's registration and holds no reference of its own.
 *
 * Properties: no invalid end state (no deadlock); every execution that
 * returns normally yields exactly one completion, in the order of the
 * executions, and one that raises yields none; no completion runs after the
 * unload; no server call overlaps another; completions still queued at
 * terminate all run before the unload.
 *
 * Built with -DSEEDED_FAULT_POST_AFTER_UNLOCK, executeAction posts after it
 * has let go of the lock: spin has to find the completions out of order.
 */

#define SERVER_THREADS  2
#define OPERATIONS      3                               /* per server thread */
#define MAX_EXECUTIONS  (SERVER_THREADS * OPERATIONS)

#define NOBODY 255

byte lockOwner = NOBODY;    /* _pid of the thread holding mMutex */
byte lockDepth = 0;

byte inServerCall = 0;      /* server calls in progress */

bool registered = false;    /* the transition-action server holds the client */
bool connected = false;     /* mBootAndUDServer and mSwdlServer are set */
byte clientRefs = 0;        /* owners of the client's shared_ptr */
bool clientGone = false;    /* the client and its active object are destroyed */

chan queue = [MAX_EXECUTIONS] of { byte };   /* the active object's queue */
bool stopping = false;      /* ~ActiveObject has asked the worker to stop */
bool workerDone = false;    /* the worker has left ActiveObject::run */

byte executions = 0;        /* executeAction calls that returned normally */
byte raised = 0;            /* executeAction calls that raised */
byte nextCompletion = 0;    /* the execution whose completion runs next */
byte completionsRun = 0;
bool unloaded = false;

inline clientLock() {
    atomic { (lockOwner == NOBODY || lockOwner == _pid) -> lockOwner = _pid; lockDepth++ }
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

/* A call into a controller server: the caller holds the client's lock. */
inline serverCall() {
    atomic { assert(lockOwner == _pid); inServerCall++; assert(inServerCall == 1) }
    inServerCall--
}

/* stands for: SwDownloadActionClient::evaluateState */
inline evaluateState() {
    clientLock();
    serverCall();               /* refreshState, isEswApplicationStarted, ... */
    clientUnlock()
}

/* stands for: SwDownloadActionClient::resetAction */
inline resetAction() {
    clientLock();
    clientUnlock()
}

/* stands for: SwDownloadActionClient::executeAction (with doSwDownload or
 * doStartAplication and the post of its LoggingAction) */
inline executeAction(id) {
    clientLock();
    serverCall();               /* isEswInstallRequired, then the procedure */
    if
    :: connected ->
        if
        :: atomic { id = executions; executions++ };
#ifdef SEEDED_FAULT_POST_AFTER_UNLOCK
            clientUnlock();
            queue!id
#else
            queue!id;           /* posted while the lock is held */
            clientUnlock()
#endif
        :: raised++;            /* a server's exception passes to the caller */
            clientUnlock()
        fi
    :: else ->
        raised++;               /* not connected: the handles are empty */
        clientUnlock()
    fi
}

/* stands for: SwDownloadActionClient::connect */
inline connect() {
    clientLock();
    serverCall();               /* getTransitionActionServer()->registerClient */
    atomic { registered = true; clientRefs++ }
    serverCall();               /* getBootAndUDServer, getSwdlServer */
    connected = true;
    clientUnlock()
}

/* stands for: SwDownloadActionClient::disconnect */
inline disconnect() {
    clientLock();
    connected = false;          /* both handles dropped first */
    serverCall();               /* getTransitionActionServer()->unregisterClient */
    atomic { registered = false; clientRefs-- }
    clientUnlock()
}

/* stands for: ~SwDownloadActionClient, run by whoever drops the last
 * reference: its ActiveObjectHolder destroys the active object, whose
 * destructor stops the worker, lets it drain and joins it. */
inline destroyClient() {
    stopping = true;
    workerDone;                 /* the join */
    clientGone = true
}

inline releaseClient() {
    byte left;
    atomic { clientRefs--; left = clientRefs };
    if
    :: left == 0 -> destroyClient()
    :: else -> skip
    fi
}

/* stands for: the transition-action server's threads calling
 * ITransitionActionClient::evaluateState, executeAction and resetAction on
 * the registered client, each call with a reference of its own */
proctype TransitionActionServer() {
    byte operations = 0;
    byte id;
    do
    :: operations < OPERATIONS ->
        if
        :: atomic { registered -> clientRefs++ }
        :: else -> break        /* unregistered: the server calls no more */
        fi;
        if
        :: evaluateState()
        :: executeAction(id)
        :: resetAction()
        fi;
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
    do
    :: queue?id ->
        assert(!unloaded);
        assert(id == nextCompletion);
        nextCompletion++;
        completionsRun++;
        if
        :: registered -> evaluateState()
        :: registered -> resetAction()
        :: skip
        fi
    :: atomic { len(queue) == 0 && stopping } -> break
    od;
    workerDone = true
}

/* stands for: the framework, PluginLoader::runNext calling
 * SwDownloadActionModule::registerModule, connectModule (connect),
 * disconnectModule (disconnect) and terminateModule, then
 * PluginLoader::unload */
proctype Framework() {
    /* registerModule: the client and its active object's worker */
    clientRefs = 1;
    run Worker();
    /* connectModule; the server's threads start once it has registered */
    connect();
    run TransitionActionServer();
    run TransitionActionServer();
    /* disconnectModule */
    disconnect();
    /* terminateModule: mClient.reset() */
    releaseClient();
    /* the unload, once nothing holds the client */
    (clientGone && clientRefs == 0);
    atomic {
        assert(workerDone);
        assert(len(queue) == 0);
        assert(completionsRun == executions);
        unloaded = true
    }
}

init {
    run Framework()
}
