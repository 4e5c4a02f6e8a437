"""Adds the test identities and the object-store catalogue to a fresh Keystone.

Everything comes from environment variables (so no password is on a command
line): KS_BASE (the v3 URL), SWIFT_URL, KS_ADMIN_USER/_PASSWORD/_PROJECT (the
bootstrap admin), KS_USER/KS_PASSWORD and KS_USER2/KS_PASSWORD2 (the test
users), KS_PROJECT, KS_USER_DOMAIN, KS_PROJECT_DOMAIN, KS_ROLE, KS_REGION,
KS_SERVICE_USER/_PASSWORD (the user the proxy validates tokens with).

Prints one line of shell assignments: KS_PROJECT_ID, KS_USER_ID,
KS_USER_DOMAIN_ID, KS_PROJECT_DOMAIN_ID.
"""
import json
import os
import sys
import urllib.error
import urllib.request

E = os.environ
BASE = E['KS_BASE']


def call(method, path, body=None, token=None):
    req = urllib.request.Request(
        BASE + path, method=method,
        data=None if body is None else json.dumps(body).encode())
    req.add_header('Content-Type', 'application/json')
    if token:
        req.add_header('X-Auth-Token', token)
    try:
        with urllib.request.urlopen(req, timeout=30) as resp:
            raw = resp.read()
            return resp.headers, (json.loads(raw) if raw else None)
    except urllib.error.HTTPError as e:
        sys.exit('%s %s: HTTP %s %s' % (method, path, e.code, e.read()[:400]))


def create(kind, body):
    return call('POST', '/%ss' % kind, {kind: body}, TOKEN)[1][kind]['id']


def domain_id(name):
    if name.lower() == 'default':
        return 'default'
    return DOMAINS.get(name) or DOMAINS.setdefault(name, create('domain', {'name': name}))


def grant(project, user, role):
    call('PUT', '/projects/%s/users/%s/roles/%s' % (project, user, ROLES[role]), token=TOKEN)


headers, _ = call('POST', '/auth/tokens', {'auth': {
    'identity': {'methods': ['password'], 'password': {'user': {
        'name': E['KS_ADMIN_USER'], 'domain': {'id': 'default'},
        'password': E['KS_ADMIN_PASSWORD']}}},
    'scope': {'project': {'name': E['KS_ADMIN_PROJECT'],
                          'domain': {'id': 'default'}}}}})
TOKEN = headers['X-Subject-Token']
DOMAINS = {}
ROLES = {r['name']: r['id'] for r in call('GET', '/roles', token=TOKEN)[1]['roles']}
for name in (E['KS_ROLE'], 'service'):
    if name not in ROLES:
        ROLES[name] = create('role', {'name': name})

# The test user: an operator role on its project, so full access to the
# project's Swift account.
project = create('project', {'name': E['KS_PROJECT'],
                             'domain_id': domain_id(E['KS_PROJECT_DOMAIN'])})
user = create('user', {'name': E['KS_USER'], 'password': E['KS_PASSWORD'],
                       'domain_id': domain_id(E['KS_USER_DOMAIN'])})
grant(project, user, E['KS_ROLE'])
grant(project, user, 'member')
# A second member of the project without an operator role: tokens, then 403.
user2 = create('user', {'name': E['KS_USER2'], 'password': E['KS_PASSWORD2'],
                        'domain_id': domain_id(E['KS_USER_DOMAIN'])})
grant(project, user2, 'reader')

# The user keystonemiddleware in the Swift proxy validates tokens with.
service_project = create('project', {'name': 'service', 'domain_id': 'default'})
service_user = create('user', {'name': E['KS_SERVICE_USER'], 'domain_id': 'default',
                               'password': E['KS_SERVICE_PASSWORD']})
grant(service_project, service_user, 'service')

service = create('service', {'type': 'object-store', 'name': 'swift',
                             'description': 'Swift all-in-one (test bed)'})
for interface, path in (('public', '/v1/AUTH_%(tenant_id)s'),
                        ('internal', '/v1/AUTH_%(tenant_id)s'),
                        ('admin', '/v1')):
    create('endpoint', {'service_id': service, 'interface': interface,
                        'region_id': E['KS_REGION'], 'url': E['SWIFT_URL'] + path})

print('KS_PROJECT_ID=%s KS_USER_ID=%s KS_USER_DOMAIN_ID=%s KS_PROJECT_DOMAIN_ID=%s' % (
    project, user, domain_id(E['KS_USER_DOMAIN']), domain_id(E['KS_PROJECT_DOMAIN'])))
