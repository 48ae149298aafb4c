// The countries of the rating federation's list: English name, two-letter code (ISO 3166, or
// the subdivision code of the home nations, which play as federations of their own) and the
// three-letter code the list uses. One table; the flag is drawn from the two-letter code.

export type Country = { name: string; alpha2: string; ioc: string };

// "IOC alpha-2 name", one country a line.
const TABLE = `
AFG AF Afghanistan
ALB AL Albania
ALG DZ Algeria
AND AD Andorra
ANG AO Angola
ANT AG Antigua and Barbuda
ARG AR Argentina
ARM AM Armenia
ARU AW Aruba
AUS AU Australia
AUT AT Austria
AZE AZ Azerbaijan
BAH BS Bahamas
BRN BH Bahrain
BAN BD Bangladesh
BAR BB Barbados
BLR BY Belarus
BEL BE Belgium
BIZ BZ Belize
BEN BJ Benin
BER BM Bermuda
BHU BT Bhutan
BOL BO Bolivia
BIH BA Bosnia and Herzegovina
BOT BW Botswana
BRA BR Brazil
IVB VG British Virgin Islands
BRU BN Brunei
BUL BG Bulgaria
BUR BF Burkina Faso
BDI BI Burundi
CAM KH Cambodia
CMR CM Cameroon
CAN CA Canada
CPV CV Cape Verde
CAY KY Cayman Islands
CAF CF Central African Republic
CHA TD Chad
CHI CL Chile
CHN CN China
TPE TW Chinese Taipei
COL CO Colombia
COM KM Comoros
CGO CG Congo
COD CD Democratic Republic of the Congo
CRC CR Costa Rica
CIV CI Côte d'Ivoire
CRO HR Croatia
CUB CU Cuba
CYP CY Cyprus
CZE CZ Czech Republic
DEN DK Denmark
DJI DJ Djibouti
DMA DM Dominica
DOM DO Dominican Republic
ECU EC Ecuador
EGY EG Egypt
ESA SV El Salvador
ENG GB-ENG England
GEQ GQ Equatorial Guinea
ERI ER Eritrea
EST EE Estonia
SWZ SZ Eswatini
ETH ET Ethiopia
FAI FO Faroe Islands
FIJ FJ Fiji
FIN FI Finland
FRA FR France
GAB GA Gabon
GAM GM Gambia
GEO GE Georgia
GER DE Germany
GHA GH Ghana
GBR GB Great Britain
GRE GR Greece
GRN GD Grenada
GUM GU Guam
GUA GT Guatemala
GCI GG Guernsey
GUI GN Guinea
GBS GW Guinea-Bissau
GUY GY Guyana
HAI HT Haiti
HON HN Honduras
HKG HK Hong Kong
HUN HU Hungary
ISL IS Iceland
IND IN India
INA ID Indonesia
IRI IR Iran
IRQ IQ Iraq
IRL IE Ireland
IOM IM Isle of Man
ISR IL Israel
ITA IT Italy
JAM JM Jamaica
JPN JP Japan
JCI JE Jersey
JOR JO Jordan
KAZ KZ Kazakhstan
KEN KE Kenya
KIR KI Kiribati
KOS XK Kosovo
KUW KW Kuwait
KGZ KG Kyrgyzstan
LAO LA Laos
LAT LV Latvia
LBN LB Lebanon
LES LS Lesotho
LBR LR Liberia
LBA LY Libya
LIE LI Liechtenstein
LTU LT Lithuania
LUX LU Luxembourg
MAC MO Macau
MAD MG Madagascar
MAW MW Malawi
MAS MY Malaysia
MDV MV Maldives
MLI ML Mali
MLT MT Malta
MTN MR Mauritania
MRI MU Mauritius
MEX MX Mexico
FSM FM Micronesia
MDA MD Moldova
MNC MC Monaco
MGL MN Mongolia
MNE ME Montenegro
MAR MA Morocco
MOZ MZ Mozambique
MYA MM Myanmar
NAM NA Namibia
NRU NR Nauru
NEP NP Nepal
NED NL Netherlands
NZL NZ New Zealand
NCA NI Nicaragua
NIG NE Niger
NGR NG Nigeria
PRK KP North Korea
MKD MK North Macedonia
NOR NO Norway
OMA OM Oman
PAK PK Pakistan
PLW PW Palau
PLE PS Palestine
PAN PA Panama
PNG PG Papua New Guinea
PAR PY Paraguay
PER PE Peru
PHI PH Philippines
POL PL Poland
POR PT Portugal
PUR PR Puerto Rico
QAT QA Qatar
ROU RO Romania
RUS RU Russia
RWA RW Rwanda
SKN KN Saint Kitts and Nevis
LCA LC Saint Lucia
VIN VC Saint Vincent and the Grenadines
SAM WS Samoa
SMR SM San Marino
STP ST São Tomé and Príncipe
KSA SA Saudi Arabia
SCO GB-SCT Scotland
SEN SN Senegal
SRB RS Serbia
SEY SC Seychelles
SLE SL Sierra Leone
SGP SG Singapore
SVK SK Slovakia
SLO SI Slovenia
SOL SB Solomon Islands
SOM SO Somalia
RSA ZA South Africa
KOR KR South Korea
SSD SS South Sudan
ESP ES Spain
SRI LK Sri Lanka
SUD SD Sudan
SUR SR Suriname
SWE SE Sweden
SUI CH Switzerland
SYR SY Syria
TJK TJ Tajikistan
TAN TZ Tanzania
THA TH Thailand
TLS TL Timor-Leste
TOG TG Togo
TGA TO Tonga
TTO TT Trinidad and Tobago
TUN TN Tunisia
TUR TR Turkey
TKM TM Turkmenistan
UGA UG Uganda
UKR UA Ukraine
UAE AE United Arab Emirates
USA US United States
URU UY Uruguay
ISV VI United States Virgin Islands
UZB UZ Uzbekistan
VAN VU Vanuatu
VEN VE Venezuela
VIE VN Vietnam
WLS GB-WLS Wales
YEM YE Yemen
ZAM ZM Zambia
ZIM ZW Zimbabwe
`;

export const COUNTRIES: readonly Country[] = TABLE.trim()
  .split("\n")
  .map((line) => {
    const [ioc, alpha2, ...name] = line.split(" ");
    return { ioc, alpha2, name: name.join(" ") };
  });

const BY_IOC = new Map(COUNTRIES.map((c) => [c.ioc, c]));

/** The country of a three-letter federation code, if the table knows it. */
export const countryOfIoc = (code: string | null | undefined): Country | undefined =>
  code ? BY_IOC.get(code.trim().toUpperCase()) : undefined;

/** The flag of a two-letter code as emoji: regional indicators, or a tag sequence for "GB-ENG". */
export function flagOf(alpha2: string): string {
  const code = alpha2.toUpperCase();
  if (/^[A-Z]{2}$/.test(code)) return String.fromCodePoint(...[...code].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
  const parts = /^([A-Z]{2})-([A-Z]{3})$/.exec(code);
  if (!parts) return "";
  const tags = [...(parts[1] + parts[2]).toLowerCase()].map((c) => 0xe0000 + c.charCodeAt(0));
  return String.fromCodePoint(0x1f3f4, ...tags, 0xe007f);
}
