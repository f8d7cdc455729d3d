// The owner of an OpenSSL object: a unique_ptr that frees it with the object's own function.
#pragma once

#include <memory>

namespace zarvo::dados {

template <class T, auto Liberar>
struct Liberador {
    // Some free functions answer an int (BIO_free): nothing to do with it at the end of a life.
    void operator()(T* p) const { (void)Liberar(p); }
};

// Posse<X509, X509_free>, Posse<BIO, BIO_free>, ...
template <class T, auto Liberar>
using Posse = std::unique_ptr<T, Liberador<T, Liberar>>;

}  // namespace zarvo::dados
