// The pretend host of the end-to-end tests on Windows; see e2e_host_stub.rc.
int main() { return 0; }
