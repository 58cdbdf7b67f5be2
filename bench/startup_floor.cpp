// The least a process of controller-sim starts with: the platform libraries
// it is linked with, which the plug-in needs in the process (it has no run
// path of its own), and the C++ runtime they bring. It does nothing else, so
// that its start beside /bin/true's is what loading them costs.

int main() { return 0; }
