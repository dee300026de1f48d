// CefHttp: the engine's HTTP/1.1 client for loopback hosts: one GET (or the request's method and
// bytes body) per connection, sending the request's headers and the matching cookies. IO thread.
#pragma once

#include <winsock2.h>

#include <string>

#include "CefLoader.h"

TCefLoadResult CefHttpFetch(const TUrlParts& parts, const ICefRequestRef& request);

// The Accept-Language value sent when a request has none; set while the engine starts.
void CefHttpSetAcceptLanguage(const ustring& languages);

// Sends every byte of data; false when the connection fails first.
bool CefSendAll(SOCKET s, const std::string& data);

// Winsock for the whole engine; started and stopped with it.
bool CefSocketsStartup();
void CefSocketsCleanup();
