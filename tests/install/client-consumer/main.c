/* Links the installed client library into a C program and calls it: with
   nothing listening on port 1, a lookup must give VLC_NO_CONNECTION. */
#include <stdio.h>
#include <vantreld_client.h>

int main(void) {
    char* content = NULL;
    size_t length = 0;
    int result = vlc_lookup("127.0.0.1", 1, 2000, "printers/lab1", "color", &content, &length);
    vlc_free(content);
    if (result != VLC_NO_CONNECTION) {
        fprintf(stderr, "client consumer: result %d: %s\n", result, vlc_message());
        return 1;
    }
    printf("client consumer: ok (%s)\n", vlc_message());
    return 0;
}
