"""Identity v2.0 token exchange in front of Keystone v3.

    KS_V3_URL=http://127.0.0.1:5000/v3 KS_V2_DOMAIN=... KS_V2_PROJECT_DOMAIN=... \
        python3 keystone_v2_shim.py PORT

Keystone no longer serves the v2.0 API. This server answers POST
/v2.0/tokens (passwordCredentials, with tenantName or tenantId) by asking
Keystone v3 for a real token, then rewrites the answer in the v2.0 shape:
access.token (id, expires without fractions, tenant), access.serviceCatalog
with one entry per region holding publicURL/internalURL/adminURL, and
access.user. User and project names are looked up in the given domains.
Its tokens are real Keystone tokens, so Swift accepts them. Nothing else of
v2.0 is served: GET / and GET /v2.0 describe the version, any other path 404.
"""
import json
import os
import sys
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

V3 = os.environ['KS_V3_URL']
DOMAIN = os.environ['KS_V2_DOMAIN']
PROJECT_DOMAIN = os.environ['KS_V2_PROJECT_DOMAIN']
NOT_SERVED = 'only POST /v2.0/tokens is served'


def v2_time(v3):  # 2026-01-01T10:00:00.000000Z -> 2026-01-01T10:00:00Z
    return v3.split('.')[0].rstrip('Z') + 'Z' if v3 else v3


def v3_request(auth):
    """The v3 password request for a v2.0 auth object; KeyError/TypeError if malformed."""
    cred = auth['passwordCredentials']
    identity = {'methods': ['password'], 'password': {'user': {
        'name': cred['username'], 'password': cred['password'],
        'domain': {'name': DOMAIN}}}}
    body = {'auth': {'identity': identity}}
    if auth.get('tenantId'):
        body['auth']['scope'] = {'project': {'id': auth['tenantId']}}
    elif auth.get('tenantName'):
        body['auth']['scope'] = {'project': {'name': auth['tenantName'],
                                             'domain': {'name': PROJECT_DOMAIN}}}
    return body


def v2_access(token_id, token):
    """The v2.0 access object for a v3 token id and token object."""
    catalog = []
    for svc in token.get('catalog', []):
        regions = {}
        for ep in svc.get('endpoints', []):
            entry = regions.setdefault(ep.get('region_id'),
                                       {'region': ep.get('region_id'), 'id': ep.get('id')})
            entry[ep['interface'] + 'URL'] = ep['url']
        catalog.append({'type': svc['type'], 'name': svc.get('name'),
                        'endpoints': list(regions.values()), 'endpoints_links': []})
    tok = {'id': token_id, 'expires': v2_time(token.get('expires_at')),
           'issued_at': token.get('issued_at'), 'audit_ids': token.get('audit_ids', [])}
    if 'project' in token:
        tok['tenant'] = {'id': token['project']['id'], 'name': token['project']['name'],
                         'enabled': True, 'description': None}
    roles = token.get('roles', [])
    return {'token': tok, 'serviceCatalog': catalog,
            'user': {'id': token['user']['id'], 'name': token['user']['name'],
                     'username': token['user']['name'],
                     'roles': [{'name': r['name']} for r in roles], 'roles_links': []},
            'metadata': {'is_admin': 0, 'roles': [r['id'] for r in roles]}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def reply(self, code, doc):
        body = json.dumps(doc).encode()
        self.send_response(code)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def error(self, code, title, message):
        self.reply(code, {'error': {'code': code, 'title': title, 'message': message}})

    def do_GET(self):
        if self.path.rstrip('/') in ('', '/v2.0'):
            return self.reply(200, {'version': {
                'id': 'v2.0', 'status': 'deprecated', 'updated': '2014-04-17T00:00:00Z',
                'links': [{'rel': 'self', 'href': 'http://%s/v2.0/' % self.headers['Host']}],
                'note': 'test bed shim: tokens only, backed by Keystone v3'}})
        self.error(404, 'Not Found', NOT_SERVED)

    def do_POST(self):
        length = int(self.headers.get('Content-Length', 0) or 0)
        raw = self.rfile.read(length)
        if self.path.rstrip('/') != '/v2.0/tokens':
            return self.error(404, 'Not Found', NOT_SERVED)
        try:
            body = v3_request(json.loads(raw)['auth'])
        except (ValueError, KeyError, TypeError):
            return self.error(400, 'Bad Request', 'expected auth.passwordCredentials')
        req = urllib.request.Request(V3 + '/auth/tokens', data=json.dumps(body).encode(),
                                     headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(req, timeout=30) as resp:
                token_id = resp.headers['X-Subject-Token']
                token = json.loads(resp.read())['token']
        except urllib.error.HTTPError as e:
            detail = e.read()[:300].decode(errors='replace')
            return self.error(e.code, e.reason, 'keystone v3 said: %s' % detail)
        self.reply(200, {'access': v2_access(token_id, token)})

    def log_message(self, fmt, *args):
        sys.stderr.write('%s %s\n' % (self.address_string(), fmt % args))
        sys.stderr.flush()


ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
