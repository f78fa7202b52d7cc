// Placeholder entry point until the program shell lands.
int main()
{
    return 0;
}
