// libxml2 as the site-list reader uses it, loaded the first time a site
// list is read rather than with the program: the parser and the Unicode
// library it brings cost every start of the program a few milliseconds,
// and most starts read no site list.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

struct LibXmlApi {
    decltype(&::xmlInitParser) InitParser;
    decltype(&::xmlSetExternalEntityLoader) SetExternalEntityLoader;
    decltype(&::xmlSetGenericErrorFunc) SetGenericErrorFunc;
    decltype(&::xmlSetStructuredErrorFunc) SetStructuredErrorFunc;
    decltype(&::xmlNewParserCtxt) NewParserCtxt;
    decltype(&::xmlFreeParserCtxt) FreeParserCtxt;
    decltype(&::xmlCtxtReadMemory) CtxtReadMemory;
    decltype(&::xmlFreeDoc) FreeDoc;
    decltype(&::xmlXPathNewContext) XPathNewContext;
    decltype(&::xmlXPathFreeContext) XPathFreeContext;
    decltype(&::xmlXPathEvalExpression) XPathEvalExpression;
    decltype(&::xmlXPathFreeObject) XPathFreeObject;
    decltype(&::xmlHasProp) HasProp;
    decltype(&::xmlNodeListGetString) NodeListGetString;
    decltype(&::xmlNodeGetContent) NodeGetContent;
    // The library's own free, a variable there: what it allocated goes back
    // through it.
    xmlFreeFunc* Free;
};

// The entry points, loaded and the parser set up once, and kept; null when
// the library or one of them is missing (said once on the debug output).
const LibXmlApi* LoadLibXml();
