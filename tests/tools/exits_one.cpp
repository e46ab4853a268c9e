// A peer that cannot start: it ends at once with status 1. Built for the
// tree's own architecture, so under an emulator it fails the same way as
// natively (a host program such as /bin/false would not even load there).
int main() {
    return 1;
}
