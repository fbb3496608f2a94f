// Linked with the program's libraries so that the software notices list can be
// made before the program itself, which embeds the list, is linked.
int main() { return 0; }
