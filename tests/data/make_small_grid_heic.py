#!/usr/bin/env python3
# Makes a HEIC whose primary picture is a 1 x 1 grid of one tile larger than the picture, as a
# phone's grid of 512 x 512 tiles is for a small picture, from a single-picture HEIC written by
# heif-enc (its one HEVC item becomes the tile):
#
#   convert -size 512x512 gradient:red-blue tile.png && heif-enc -q 60 tile.png -o tile.heic
#   python3 tests/data/make_small_grid_heic.py tile.heic tests/data/codecs/grid-300x200-of-512-tile.heic 300 200
#
# The tile's size is taken as 512 x 512.
import struct, sys
src,out,gw,gh=sys.argv[1],sys.argv[2],int(sys.argv[3]),int(sys.argv[4])
d=open(src,'rb').read()
def parse(d,off,end):
    r=[]
    while off<end:
        sz,t=struct.unpack('>I4s',d[off:off+8]); r.append((t,off,sz)); off+=sz
    return r
top=parse(d,0,len(d))
ftyp=[d[o:o+s] for t,o,s in top if t==b'ftyp'][0]
mo,ms=[(o,s) for t,o,s in top if t==b'meta'][0]
mdo,mds=[(o,s) for t,o,s in top if t==b'mdat'][0]
meta=parse(d,mo+12,mo+ms)
def box(t,p): return struct.pack('>I4s',8+len(p),t)+p
def fbox(t,v,f,p): return box(t,struct.pack('>I',(v<<24)|f)+p)
hdlr=[d[o:o+s] for t,o,s in meta if t==b'hdlr'][0]
iprp=[(o,s) for t,o,s in meta if t==b'iprp'][0]
ipco=[x for x in parse(d,iprp[0]+8,iprp[0]+iprp[1]) if x[0]==b'ipco'][0]
props=parse(d,ipco[1]+8,ipco[1]+ipco[2])
hvcC=[d[o:o+s] for t,o,s in props if t==b'hvcC'][0]
# locate item 1 data: from iloc
ilo=[(o,s) for t,o,s in meta if t==b'iloc'][0]
il=d[ilo[0]:ilo[0]+ilo[1]]
ver=il[8]
# assume heif-enc: version 0? parse generic
p=12; a=il[p]; b=il[p+1]; p+=2
offs,lens,bases=a>>4,a&15,b>>4
idx= b&15 if ver in(1,2) else 0
n=struct.unpack('>H',il[p:p+2])[0]; p+=2
def rd(k):
    global p
    v=int.from_bytes(il[p:p+k],'big') if k else 0; p+=k; return v
iid=rd(2)
if ver in(1,2): rd(2)
rd(2); base=rd(bases); ne=rd(2)
exts=[]
for i in range(ne):
    if idx: rd(idx)
    eo=rd(offs); el=rd(lens); exts.append((base+eo,el))
data=b''.join(d[o:o+l] for o,l in exts)
grid=struct.pack('>BBBBHH',0,0,0,0,gw,gh)
pitm=fbox(b'pitm',0,0,struct.pack('>H',2))
infe1=fbox(b'infe',2,1,struct.pack('>HH',1,0)+b'hvc1'+b'\0')
infe2=fbox(b'infe',2,0,struct.pack('>HH',2,0)+b'grid'+b'\0')
iinf=fbox(b'iinf',0,0,struct.pack('>H',2)+infe1+infe2)
iref=fbox(b'iref',0,0,box(b'dimg',struct.pack('>HHH',2,1,1)))
ispe1=fbox(b'ispe',0,0,struct.pack('>II',512,512))
ispe2=fbox(b'ispe',0,0,struct.pack('>II',gw,gh))
ipco=box(b'ipco',hvcC+ispe1+ispe2)
ipma=fbox(b'ipma',0,0,struct.pack('>I',2)+struct.pack('>HB',1,2)+bytes([0x81,0x02])+struct.pack('>HB',2,1)+bytes([0x03]))
iprp=box(b'iprp',ipco+ipma)
def build(mdat_start):
    loc=struct.pack('>BBH',0x44,0x00,2)
    loc+=struct.pack('>HHHII',1,0,1,mdat_start,len(data))
    loc+=struct.pack('>HHHII',2,0,1,mdat_start+len(data),len(grid))
    return fbox(b'iloc',0,0,loc)
for _ in range(2):
    meta=fbox(b'meta',0,0,hdlr+pitm+build(0)+iinf+iref+iprp)
    start=len(ftyp)+len(meta)+8
meta=fbox(b'meta',0,0,hdlr+pitm+build(start)+iinf+iref+iprp)
open(out,'wb').write(ftyp+meta+box(b'mdat',data+grid))
