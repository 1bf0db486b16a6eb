// SPDX-License-Identifier: MIT
// The CF-e documents a device returns: the sale as the POS sent it, read with
// pugixml and completed with what the device adds (the access key, the rest of
// ide, the issuer's emit group, each item's values, the totals, the change and
// the signature), and the cancellation of a sale.  Written out with pugixml,
// root <CFe> or <CFeCanc> without a namespace, as the CF-e layout has them.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "cfe_documents.h"
#include "device_state.h"

namespace torvex::sim {

// The taxpayer as the device knows it from its activation: the emit group of
// every document.  An empty CNPJ takes the sale's own emit/CNPJ; IE and IM are
// the sale's when it gives them.
struct Issuer {
    std::string cnpj;
    std::string name = "Loja de Testes torvex Ltda";
    std::string trade_name = "Loja torvex";
    std::string street = "Rua das Amostras";
    std::string number = "100";
    std::string district = "Centro";
    std::string city = "Sao Paulo";
    std::string postcode = "01001000";
    std::string state_registration = "111111111111";  // IE
    std::string municipal_registration = "123123";    // IM
    std::string tax_regime = "3";                     // cRegTrib
};

// Sets the Issuer field called `name` (its CF-e tag: CNPJ, xNome, xFant, xLgr,
// nro, xBairro, xMun, CEP, IE, IM, cRegTrib); false for another name.
bool set_issuer_field(Issuer& issuer, const std::string& name, const std::string& value);

struct SignedSale {
    std::string document;      // the signed CF-e, XML
    std::string total;         // total/vCFe, like "45.00"
    std::string qr_signature;  // ide/assinaturaQRCODE, 344 Base64 characters
    SaleRecord record;         // what a cancellation needs of it (key and cancelled unset)
};

// The document's key parts, asked for once the sale is known to be good (so that
// a refused sale uses no CF-e number); the argument is the issuer's CNPJ.
using StampMaker = std::function<DocumentStamp(const std::string& issuer_cnpj)>;

// Nothing, with the reason in why, for a sale that is not a CF-e a device signs:
// not XML, no <CFe> root with an <infCFe>, an amount that is not a number, a
// total below zero or payments short of it.
std::optional<SignedSale> sign_sale(const std::string& sale_xml, const Issuer& issuer,
                                    const StampMaker& make_stamp, Rng& rng, std::string& why);

// The cancellation CF-e of `sale`, from the POS's <CFeCanc> request (its ide
// fields win over the sale's; a request that is not XML gives none).
std::string cancellation_document(const std::string& request_xml, const SaleRecord& sale,
                                  const Issuer& issuer, const DocumentStamp& stamp,
                                  const std::string& qr_signature, Rng& rng);

}  // namespace torvex::sim
