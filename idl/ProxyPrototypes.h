/*
 * ProxyPrototypes.h: declarations that the stubless proxy code refers to but does not
 * declare itself. The IUnknown proxies live in rpcrt4; the generated proxy file names
 * them in its vtables before any header has declared them.
 */
#pragma once
/* The generated file defines this too, after this header; the proxy header layout must
 * be the stubless one from the first inclusion on. */
#ifndef USE_STUBLESS_PROXY
#define USE_STUBLESS_PROXY
#endif
#include <objbase.h>
#include <rpcproxy.h>

#ifdef __cplusplus
extern "C" {
#endif
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid, void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);
#ifdef __cplusplus
}
#endif
