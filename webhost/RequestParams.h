// RequestParams: the parameters of a "vexal" request (form-encoded body elements, then the URL's
// query), URL-decoded, decoded from UTF-8 and split at "&", collected into the form's FParams.
// Engine IO thread; nothing else touches the list while a request is served.
#pragma once

#include "AnsiString.h"
#include "CefTypes.h"

class TStringList;

// Empties Params and fills it with the request's parameters. A bad escape in the query raises
// EConvertError to the caller; failures in the body are reported and skipped. No list: nothing.
void ReadRequestParams(TStringList* Params, const ICefRequestRef& Request, const AnsiString& Query);
// Every bytes element of the request's body, in order; a failure ends the walk (reported).
void HandlePostData(TStringList* Params, const ICefRequestRef& Request);
// One bytes element; a failure skips it (reported).
void HandlePostDataBytes(TStringList* Params, const ICefPostDataElementRef& Element);
// Decodes one form-encoded text and appends its non-empty, trimmed pieces. Bad UTF-8 adds nothing;
// a bad "%" escape raises EConvertError.
void ParseRequestParams(TStringList* Params, const AnsiString& Text);
