#pragma once
// What the modules use of the DAV room: the HTTP exchange and its address rules (dav/http.hpp),
// the WebDAV requests, multistatus answers and discovery (dav/webdav.hpp), the bounded XML reader
// (dav/xml.hpp) and the accounts' passwords (dav/credentials.hpp).

#include "dav/credentials.hpp"
#include "dav/http.hpp"
#include "dav/webdav.hpp"
#include "dav/xml.hpp"
