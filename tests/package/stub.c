/* A small shared library standing in for a platform library in the .qmod layout test. */
int quilora_package_stub(int x) { return x + 1; }
