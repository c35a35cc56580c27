// Replies with an HTTP/1.0 status line: the header block, small HTML
// documents and a redirection. Each is formatted into a 4096-byte buffer
// (a longer text is cut at 4095 characters) and sent with SendString; the
// result is true when all of it was sent. The timeout is in milliseconds,
// negative for no limit.
#ifndef SLREPLYUTIL_H
#define SLREPLYUTIL_H

class SLPlatSocket;

bool SLReplyUtilSendHeader(SLPlatSocket* socket, const char* status, long timeout);
// The header block with "Content-Type: text/plain", for plain-text pages.
bool SLReplyUtilSendTextHeader(SLPlatSocket* socket, const char* status, long timeout);
// The text/plain header block with "X-Content-Type-Options: nosniff", for a
// raw content that a browser shows: it is shown as text, never as markup.
bool SLReplyUtilSendShownTextHeader(SLPlatSocket* socket, const char* status, long timeout);
bool SLReplyUtilSendDoc(SLPlatSocket* socket, const char* status, const char* title, const char* body, long timeout);
bool SLReplyUtilSendRedirect(SLPlatSocket* socket, const char* location, long timeout);

bool SLReplyUtilSendDoc_400_Bad_Request(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_403_Forbidden(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_404_NotFound(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_413_EntityTooLarge(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_500_InternalError(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_501_Not_Implemented(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_502_BadGateway(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_503_ServiceUnavailable(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_504_GatewayTimeout(SLPlatSocket* socket, long timeout);

#endif
